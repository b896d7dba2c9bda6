// Ranking the candidate character sets by how plausibly each reads the sampled names.
#include <algorithm>
#include <limits>

#include "names/charset_guess.h"
#include "names/name_encoding.h"

namespace ravelbox {

namespace {

// How well a set reads the names: its decoding scored in the best of its languages, or nothing
// when some name does not decode cleanly.
std::optional<double> score_charset(std::string_view charset, std::span<const std::string_view> sample) {
    const auto languages = languages_of(charset);
    if (languages.empty()) return std::nullopt;
    CharsetDecoder decoder(encoding_of_charset(charset));
    std::vector<std::string> decoded;
    decoded.reserve(sample.size());
    for (const std::string_view name : sample) {
        DecodedName text = decoder.decode(name);
        if (!text.clean) return std::nullopt;
        decoded.push_back(std::move(text.text));
    }
    double best = -std::numeric_limits<double>::infinity();
    for (const std::string_view language : languages) best = std::max(best, plausibility(decoded, language));
    return best;
}

}  // namespace

std::optional<std::string> most_plausible_charset(std::span<const std::string_view> sample,
                                                  const std::optional<std::string>& detector,
                                                  std::optional<std::string_view> hinted) {
    // The order in which equal scores are settled: the locale's set, the detector's answer, then
    // the fixed list.
    std::vector<std::string_view> order;
    const auto add = [&](std::string_view charset) {
        if (std::find(order.begin(), order.end(), charset) == order.end()) order.push_back(charset);
    };
    if (hinted) add(*hinted);
    if (detector) add(*detector);
    for (const CharsetCandidate& candidate : fixed_candidates()) add(candidate.charset);

    std::optional<std::string> best;
    double best_score = -std::numeric_limits<double>::infinity();
    for (const std::string_view charset : order) {
        const auto score = score_charset(charset, sample);
        // A later set must read strictly better; rounding noise is no reason to pass over an
        // earlier one.
        if (score && (!best || *score > best_score + 1e-9)) {
            best = std::string(charset);
            best_score = *score;
        }
    }
    return best;
}

}  // namespace ravelbox
