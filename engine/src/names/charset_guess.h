// The parts of the name-encoding guess: the detector's raw answer, the character sets worth
// weighing and the languages each one serves, and how plausible a decoding reads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ravelbox/listing.h"

namespace ravelbox {

// The name the guess uses for code page 437, which is not one of the Encoding Standard's sets
// but is the listing's own Ibm437 encoding.
inline constexpr std::string_view kIbm437Charset = "IBM437";

// The listing encoding a guessed set stands for: Ibm437 for code page 437, else Other.
NameEncoding encoding_of_charset(std::string_view charset);

// A character set weighed by the guess, with the languages written in it (ICU locale names).
struct CharsetCandidate {
    std::string_view charset;
    std::span<const std::string_view> languages;
};

// The sets weighed for every listing, in the order that breaks ties between equal scores.
std::span<const CharsetCandidate> fixed_candidates();
// The languages written in a set; empty for a set no language is known for (UTF-16, ...).
std::span<const std::string_view> languages_of(std::string_view charset);
// The set a locale's top-level domain points to ("tw" gives Big5).
std::optional<std::string_view> charset_of_hint(std::string_view tld);

// The character-encoding detector's answer for the undecodable names: a canonical name of the
// standard other than UTF-8, or nothing.
std::optional<std::string> detector_answer(std::span<const std::string_view> undecodable);

// How plausibly one decoded name reads as writing in one language: the summed weights of its
// scored characters and how many were scored. A weight is about 1 for a common letter of the
// language, lower for rare letters, stray symbols, control characters, letters of other scripts,
// and case or letter patterns the language does not show. A name of ASCII alone scores nothing.
struct NameEvidence {
    double total = 0.0;
    std::size_t counted = 0;
};
NameEvidence name_evidence(std::string_view decoded, std::string_view language);

// The candidate that reads the sampled names most plausibly, among those that decode all of them
// cleanly. Ties go to the hinted set, then the sets of its language, then the fixed order, then
// the detector's answer.
std::optional<std::string> most_plausible_charset(std::span<const std::string_view> sample,
                                                  const std::optional<std::string>& detector,
                                                  std::optional<std::string_view> hinted);

}  // namespace ravelbox
