// The automatic choice of a listing's name encoding. Names that are valid UTF-8 are read as
// UTF-8; for the others a detector guesses the writer's code page, and the guess must decode every
// such name cleanly before it is taken, else well-known code pages are tried in turn.
#include <uchardet/uchardet.h>

#include "error.h"
#include "names/name_encoding.h"

namespace ravelbox {

namespace {

struct DetectorDeleter {
    void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};
using DetectorPtr = std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter>;

// The character set a locale's top-level domain points to.
std::optional<std::string_view> charset_of_hint(std::string_view tld) {
    if (tld == "tw") return "Big5";
    if (tld == "cn") return "GBK";
    if (tld == "jp") return "Shift_JIS";
    if (tld == "kr") return "EUC-KR";
    if (tld == "ru" || tld == "ua") return "windows-1251";
    return std::nullopt;
}

bool decodes_cleanly_under(std::string_view charset, std::span<const std::string_view> names) {
    return CharsetDecoder(NameEncoding::other(std::string(charset))).decodes_cleanly(names);
}

// The detector's answer as one of the standard's sets; UTF-8, an empty answer and names that the
// standard does not know (or knows only as the unusable "replacement" set) are no answer.
std::optional<std::string> usable_charset(const char* detected) {
    if (detected == nullptr) return std::nullopt;
    std::string_view label = detected;
    // Two of the detector's names are not labels of the standard but name one of its sets: the
    // unified Hangul code is what the standard calls EUC-KR.
    if (label == "UHC") label = "EUC-KR";
    if (label == "MAC-CYRILLIC") label = "x-mac-cyrillic";
    const auto name = canonical_charset(label);
    if (!name || *name == "UTF-8") return std::nullopt;
    return std::string(*name);
}

}  // namespace

std::optional<std::string> detector_guess(std::span<const std::string_view> undecodable,
                                          std::optional<std::string_view> tld_hint) {
    // The detector in use has no way to be told the locale, so the hint is honoured here: its own
    // set wins whenever it reads every name without a fault.
    if (tld_hint) {
        if (const auto hinted = charset_of_hint(*tld_hint); hinted && decodes_cleanly_under(*hinted, undecodable)) {
            return std::string(*hinted);
        }
    }
    DetectorPtr detector(uchardet_new());
    if (!detector) return std::nullopt;
    for (const std::string_view name : undecodable) {
        // Each name is followed by "/" so that the end of one name and the start of the next do
        // not read as one multi-byte character.
        uchardet_handle_data(detector.get(), name.data(), name.size());
        uchardet_handle_data(detector.get(), "/", 1);
    }
    uchardet_data_end(detector.get());
    return usable_charset(uchardet_get_charset(detector.get()));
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
    return NameEncoding::other(settle_charset(undecodable, guess));
}

}  // namespace ravelbox
