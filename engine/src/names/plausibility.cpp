// How plausible a decoded name reads in one language. A wrong code page still yields characters,
// but they fall outside the language's alphabet, mix scripts inside one word, put symbols between
// letters, swap letter case (Russian bytes read through the wrong Cyrillic table), put word-final
// letter forms inside words, or pick letters the language rarely uses. Each non-ASCII character
// earns a weight for this, and so does an ASCII letter that the language hardly uses.
#include <algorithm>
#include <cmath>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include "names/charset_guess.h"
#include "names/exemplar_sets.h"
#include "names/letter_facts.h"

namespace ravelbox {

namespace {

// Weights per character.
constexpr double kCommonLetter = 1.0;
constexpr double kLoanLetter = 0.3;      // in the auxiliary set only
constexpr double kRareSyllable = 0.25;   // a Hangul syllable outside everyday words
constexpr double kForeignLetter = -1.0;  // a letter the language is not written with
constexpr double kImpossible = -2.0;     // controls, private use, unassigned, box drawing
constexpr double kStraySymbol = -1.0;    // a symbol right beside a letter: "Caf‚", "©árka"
constexpr double kOddMark = -0.5;        // other punctuation and symbols
// Penalties added at a letter for its relation to the letter before it.
constexpr double kScriptMix = -1.5;      // "seЯor": two alphabets inside one word
constexpr double kCaseSwap = -2.0;       // "дОКУМЕНТЫ": lower case followed by upper case
constexpr double kMisplacedFinal = -1.5; // "ςο", "םא": a word-final letter form with a letter after it
// Added at a letter of another alphabet than Latin in a name whose own words hold ASCII letters:
// "Faktura и. 12.pdf". Names in one code page are mostly written in one language.
constexpr double kForeignToName = -0.5;

bool is_letter(UChar32 c) { return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0; }
bool is_mark(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_M_MASK) != 0; }
bool is_ascii_letter(UChar32 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_symbol(UChar32 c) { return (U_GET_GC_MASK(c) & U_GC_S_MASK) != 0; }

bool impossible_in_names(UChar32 c) {
    if (c == 0xFFFD || (c >= 0x2500 && c <= 0x259F)) return true;  // replacement, box drawing, blocks
    const auto category = u_charType(c);
    return category == U_CONTROL_CHAR || category == U_PRIVATE_USE_CHAR || category == U_UNASSIGNED ||
           category == U_SURROGATE;
}

// Punctuation and symbols that people put in document and folder names.
bool usual_in_names(UChar32 c) {
    switch (c) {
    case 0x00A0: case 0x00AB: case 0x00BB: case 0x00B0: case 0x00B7: case 0x00A9: case 0x00AE:
    case 0x2013: case 0x2014: case 0x2018: case 0x2019: case 0x201C: case 0x201D: case 0x201E:
    case 0x2026: case 0x2022: case 0x20AC: case 0x2116: case 0x2122: case 0x30FB:
        return true;
    default:
        break;
    }
    return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E);  // CJK and full-width forms
}

// Scripts written with an alphabet, where one word keeps to one script.
bool alphabetic_script(UScriptCode script) {
    switch (script) {
    case USCRIPT_LATIN: case USCRIPT_CYRILLIC: case USCRIPT_GREEK: case USCRIPT_HEBREW:
    case USCRIPT_ARABIC: case USCRIPT_THAI: case USCRIPT_ARMENIAN: case USCRIPT_GEORGIAN:
        return true;
    default:
        return false;
    }
}

UScriptCode script_of(UChar32 c) {
    UErrorCode err = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &err);
    return U_FAILURE(err) ? USCRIPT_INVALID_CODE : script;
}

bool contains(const USet* set, UChar32 c) { return set != nullptr && uset_contains(set, c); }

bool cyrillic_language(std::string_view language) {
    return language == "ru" || language == "uk" || language == "be" || language == "bg" || language == "sr" ||
           language == "mk";
}

// Common Russian letters earn a little, rare ones lose a little: the wrong Cyrillic table turns
// "о", "е", "т" into "п", "Е", "ф". Letters Russian lacks ("і", "ї", "є") stay neutral. The ranking
// caps a name's mean at that of common letters, so this term only tells Cyrillic readings apart.
double letter_frequency_term(UChar32 c) {
    const double per_mille = russian_letter_per_mille(static_cast<char32_t>(u_tolower(c)));
    if (per_mille == 0.0) return 0.0;
    return std::clamp(0.25 * std::log2(per_mille / 30.0), -0.75, 0.4);
}

struct LanguageTraits {
    ExemplarSets sets;
    std::u32string_view rare;
    bool cyrillic = false;
    bool korean = false;
};

bool is_rare(UChar32 c, const LanguageTraits& traits) {
    return traits.rare.find(static_cast<char32_t>(u_tolower(c))) != std::u32string_view::npos;
}

double letter_weight(UChar32 c, const LanguageTraits& traits) {
    double weight = kForeignLetter;
    if (traits.korean && c >= 0xAC00 && c <= 0xD7A3) {
        weight = common_hangul_syllable(static_cast<char32_t>(c)) ? kCommonLetter : kRareSyllable;
    } else if (contains(traits.sets.main, c)) {
        weight = is_rare(c, traits) ? kLoanLetter : kCommonLetter;
    } else if (contains(traits.sets.auxiliary, c)) {
        weight = kLoanLetter;
    }
    if (traits.cyrillic && weight > 0 && script_of(c) == USCRIPT_CYRILLIC) {
        weight += letter_frequency_term(c);
    }
    return weight;
}

// The penalty at letter `c` for the letter just before it.
double pair_penalty(UChar32 previous, UChar32 c) {
    if (previous < 0 || !is_letter(previous) || !is_letter(c)) return 0.0;
    if (previous < 0x80 && c < 0x80) return 0.0;  // ASCII camel case is common in names
    const UScriptCode a = script_of(previous);
    const UScriptCode b = script_of(c);
    if (a != b && alphabetic_script(a) && alphabetic_script(b)) return kScriptMix;
    if (u_islower(previous) && u_isupper(c)) return kCaseSwap;
    return 0.0;
}

std::vector<UChar32> code_points(std::string_view text) {
    std::vector<UChar32> out;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        out.push_back(c < 0 ? 0xFFFD : c);
    }
    return out;
}

// Where a name's extension starts: the last ".", when one to five ASCII letters or digits follow
// it; else the name's end. An extension is Latin whatever language the name is in.
std::size_t extension_start(const std::vector<UChar32>& points) {
    for (std::size_t i = points.size(); i > 0; --i) {
        const UChar32 c = points[i - 1];
        if (c == '.') {
            const std::size_t length = points.size() - i;
            return length >= 1 && length <= 5 ? i - 1 : points.size();
        }
        if (c >= 0x80 || !(is_ascii_letter(c) || (c >= '0' && c <= '9'))) return points.size();
    }
    return points.size();
}

}  // namespace

NameEvidence name_evidence(std::string_view decoded, std::string_view language) {
    const std::vector<UChar32> points = code_points(decoded);
    if (std::all_of(points.begin(), points.end(), [](UChar32 c) { return c < 0x80; })) return {};
    LanguageTraits traits;
    traits.sets = exemplar_sets(language);
    traits.rare = rare_letters(language);
    traits.cyrillic = cyrillic_language(language);
    traits.korean = language == "ko";
    const std::size_t stem_end = extension_start(points);
    const bool latin_words = std::any_of(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(stem_end),
                                         [](UChar32 c) { return is_ascii_letter(c); });
    NameEvidence evidence;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const UChar32 c = points[i];
        const UChar32 previous = i > 0 ? points[i - 1] : -1;
        const UChar32 next = i + 1 < points.size() ? points[i + 1] : -1;
        if (c >= 0x80 || previous >= 0x80) evidence.total += pair_penalty(previous, c);
        if (c < 0x80) {
            // The ASCII letters of the name's own words count only when the language hardly uses
            // them: "Gyõr" is no Portuguese word, "Győr" a Hungarian one.
            if (i < stem_end && is_ascii_letter(c) && is_rare(c, traits)) {
                evidence.total += kLoanLetter;
                ++evidence.counted;
            }
            continue;
        }
        ++evidence.counted;
        if (impossible_in_names(c)) {
            evidence.total += kImpossible;
        } else if (is_mark(c) && (previous < 0 || !is_letter(previous))) {
            evidence.total += kImpossible;  // a combining mark with no letter to sit on
        } else if (is_letter(c)) {
            evidence.total += letter_weight(c, traits);
            if (word_final_form(static_cast<char32_t>(c)) && next >= 0 && is_letter(next)) {
                evidence.total += kMisplacedFinal;
            }
            const UScriptCode script = script_of(c);
            if (latin_words && script != USCRIPT_LATIN && alphabetic_script(script)) evidence.total += kForeignToName;
        } else if (is_symbol(c) && ((previous >= 0 && is_letter(previous)) || (next >= 0 && is_letter(next)))) {
            evidence.total += kStraySymbol;
        } else if (!usual_in_names(c)) {
            evidence.total += kOddMark;
        }
    }
    return evidence;
}

}  // namespace ravelbox
