// The character-encoding detector's own answer for the names that are not UTF-8. It is one of the
// candidates the guess weighs, and the last to settle ties: on a few short names it is often wrong.
#include <uchardet/uchardet.h>

#include <memory>
#include <type_traits>

#include "names/charset_guess.h"
#include "names/name_encoding.h"

namespace ravelbox {

namespace {

struct DetectorDeleter {
    void operator()(uchardet_t detector) const { uchardet_delete(detector); }
};
using DetectorPtr = std::unique_ptr<std::remove_pointer_t<uchardet_t>, DetectorDeleter>;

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

std::optional<std::string> detector_answer(std::span<const std::string_view> undecodable) {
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

}  // namespace ravelbox
