// Facts about how often letters occur, for telling apart code pages whose wrong readings still
// give letters of the right script.
#pragma once

namespace ravelbox {

// How often a lower-case Russian letter occurs in running text, per thousand letters; 0 for a
// code point that is no Russian lower-case letter.
double russian_letter_per_mille(char32_t lower);

// Whether a precomposed Hangul syllable is among the few hundred that make up most Korean words.
// Code pages that read other bytes as Hangul produce the rest of the 2,350 common-use syllables
// about as often as these.
bool common_hangul_syllable(char32_t syllable);

}  // namespace ravelbox
