// Facts about how often letters occur, for telling apart code pages whose wrong readings still
// give letters of the right script.
#pragma once

#include <string_view>

namespace ravelbox {

// How often a lower-case Russian letter occurs in running text, per thousand letters; 0 for a
// code point that is no Russian lower-case letter.
double russian_letter_per_mille(char32_t lower);

// Whether a precomposed Hangul syllable is among the few hundred that make up most Korean words.
// Code pages that read other bytes as Hangul produce the rest of the 2,350 common-use syllables
// about as often as these.
bool common_hangul_syllable(char32_t syllable);

// The lower-case letters of a language's alphabet that its own words seldom use (well under one
// letter in three hundred): ASCII letters kept for loanwords in the Latin-script languages, and
// the rarest letters of Greek and Thai. Wrong code pages land on such letters far more often than
// real names do. Empty for a language without such a list.
std::u32string_view rare_letters(std::string_view language);

// Whether a letter is a form written only at the end of a word (Greek final sigma, the five final
// Hebrew letters); a wrong code page puts them inside words.
bool word_final_form(char32_t letter);

}  // namespace ravelbox
