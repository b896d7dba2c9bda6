// Ranking the candidate character sets by how plausibly each reads the sampled names.
#include <algorithm>
#include <limits>

#include "names/charset_guess.h"
#include "names/name_encoding.h"

namespace ravelbox {

namespace {

// What a name gives up, per scored character, for being read in another of the set's languages
// than the one the rest of the set is read in. Archives do mix languages (French and German names
// side by side), but a wrong code page finds a different language for every name far more easily.
constexpr double kOtherLanguageCost = 0.25;

// The mean weight of one name's scored characters in each of the set's languages.
struct NameMeans {
    std::vector<double> mean;  // per language; unused when counted is 0
    double best = 0.0;
    std::size_t counted = 0;
};

NameMeans name_means(std::string_view text, std::span<const std::string_view> languages) {
    NameMeans out;
    out.mean.reserve(languages.size());
    out.best = -std::numeric_limits<double>::infinity();
    for (const std::string_view language : languages) {
        const NameEvidence evidence = name_evidence(text, language);
        // Letter frequencies may lift a name's mean above 1, but never above a name made wholly
        // of common letters: they tell readings in one script apart, and must not carry a reading
        // in one script past a perfect reading in another.
        const double mean =
            evidence.counted == 0 ? 0.0 : std::min(1.0, evidence.total / static_cast<double>(evidence.counted));
        out.mean.push_back(mean);
        out.best = std::max(out.best, mean);
        out.counted = std::max(out.counted, evidence.counted);
    }
    return out;
}

// How well a set reads the names, or nothing when some name does not decode cleanly: the set is
// read in the language that suits it best, each name free to take another of the set's languages
// at a cost.
std::optional<double> score_charset(std::string_view charset, std::span<const std::string_view> sample) {
    const auto languages = languages_of(charset);
    if (languages.empty()) return std::nullopt;
    CharsetDecoder decoder(encoding_of_charset(charset));
    std::vector<NameMeans> names;
    names.reserve(sample.size());
    std::size_t counted = 0;
    for (const std::string_view name : sample) {
        const DecodedName text = decoder.decode(name);
        if (!text.clean) return std::nullopt;
        NameMeans means = name_means(text.text, languages);
        if (means.counted == 0) continue;
        counted += means.counted;
        names.push_back(std::move(means));
    }
    if (counted == 0) return 0.0;
    double best = -std::numeric_limits<double>::infinity();
    for (std::size_t language = 0; language < languages.size(); ++language) {
        double total = 0.0;
        for (const NameMeans& name : names) {
            const double mean = std::max(name.mean[language], name.best - kOtherLanguageCost);
            total += mean * static_cast<double>(name.counted);
        }
        best = std::max(best, total / static_cast<double>(counted));
    }
    return best;
}

// The sets that share the hinted set's main language: a Japanese locale points at Shift_JIS,
// but Japanese names were also written in EUC-JP.
std::vector<std::string_view> kin_of(std::string_view hinted) {
    std::vector<std::string_view> kin;
    const auto languages = languages_of(hinted);
    if (languages.empty()) return kin;
    for (const CharsetCandidate& candidate : fixed_candidates()) {
        if (!candidate.languages.empty() && candidate.languages.front() == languages.front()) {
            kin.push_back(candidate.charset);
        }
    }
    return kin;
}

}  // namespace

std::optional<std::string> most_plausible_charset(std::span<const std::string_view> sample,
                                                  const std::optional<std::string>& detector,
                                                  std::optional<std::string_view> hinted) {
    // The order in which equal scores are settled: the locale's set and the sets of its language,
    // then the fixed list, then the detector's answer. The detector judges short names poorly, so
    // the fixed list, which follows how common each code page is, settles ties before it.
    std::vector<std::string_view> order;
    const auto add = [&](std::string_view charset) {
        if (std::find(order.begin(), order.end(), charset) == order.end()) order.push_back(charset);
    };
    if (hinted) {
        add(*hinted);
        for (const std::string_view kin : kin_of(*hinted)) add(kin);
    }
    for (const CharsetCandidate& candidate : fixed_candidates()) add(candidate.charset);
    if (detector) add(*detector);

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
