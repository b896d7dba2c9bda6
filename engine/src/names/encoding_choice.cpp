// The automatic choice of a listing's name encoding. Names that are valid UTF-8 are read as
// UTF-8; for the others the candidate code pages are weighed by how plausibly each reads them,
// and the winner must decode every such name cleanly before it is taken, else well-known code
// pages are tried in turn.
#include "ravelbox/error.h"
#include "names/charset_guess.h"
#include "names/name_encoding.h"

namespace ravelbox {

namespace {

// Weighing reads every candidate's decoding of the names, so it looks at the first names only:
// enough to tell the code page, and bounded however large the archive.
constexpr std::size_t kSampleBytes = 16 * 1024;

std::vector<std::string_view> bounded_sample(std::span<const std::string_view> names) {
    std::vector<std::string_view> sample;
    std::size_t bytes = 0;
    for (const std::string_view name : names) {
        // A name longer than the whole budget is passed over rather than cut, since a cut could
        // split a character and make every multi-byte set look faulty.
        if (name.size() > kSampleBytes - bytes) {
            if (name.size() > kSampleBytes) continue;
            break;
        }
        sample.push_back(name);
        bytes += name.size();
    }
    return sample;
}

bool decodes_cleanly_under(std::string_view charset, std::span<const std::string_view> names) {
    return CharsetDecoder(encoding_of_charset(charset)).decodes_cleanly(names);
}

}  // namespace

std::optional<std::string> detector_guess(std::span<const std::string_view> undecodable,
                                          std::optional<std::string_view> tld_hint) {
    const auto answer = detector_answer(undecodable);
    std::optional<std::string_view> hinted;
    if (tld_hint) hinted = charset_of_hint(*tld_hint);
    const auto sample = bounded_sample(undecodable);
    if (!sample.empty()) {
        if (auto best = most_plausible_charset(sample, answer, hinted)) return best;
    }
    return answer;
}

std::string settle_charset(std::span<const std::string_view> undecodable, const std::optional<std::string>& guess) {
    if (guess && decodes_cleanly_under(*guess, undecodable)) return *guess;
    for (const std::string_view fallback : {"GBK", "Big5", "Shift_JIS", "EUC-KR", "windows-1252"}) {
        if (decodes_cleanly_under(fallback, undecodable)) return std::string(fallback);
    }
    return guess ? *guess : std::string("windows-1252");
}

NameEncoding choose_name_encoding(const std::vector<RawEntry>& entries, std::optional<std::string_view> locale) {
    std::vector<std::string_view> undecodable;
    const auto gather = [&](const EntryName& name) {
        if (name.kind == EntryName::Kind::Raw && !is_valid_utf8(name.bytes)) undecodable.push_back(name.bytes);
    };
    for (const RawEntry& entry : entries) {
        gather(entry.name);
        if (entry.link_target) gather(*entry.link_target);
    }
    if (undecodable.empty()) return NameEncoding::utf8();
    const auto guess = detector_guess(undecodable, locale_tld_hint(locale));
    return encoding_of_charset(settle_charset(undecodable, guess));
}

}  // namespace ravelbox
