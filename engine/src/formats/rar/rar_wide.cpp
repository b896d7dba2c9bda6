#include "formats/rar/rar_wide.h"

#include <unicode/utf8.h>

#include "ravelbox/error.h"

namespace ravelbox {

std::string wide_to_string(const wchar_t* units, std::size_t max) {
    std::string out;
    if (units == nullptr) return out;
    for (std::size_t i = 0; i < max && units[i] != 0; ++i) {
        auto cp = static_cast<std::uint32_t>(units[i]);
        if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
        char buf[4];
        std::int32_t n = 0;
        // Every unit is a scalar value by now, and four bytes hold any of them.
        U8_APPEND_UNSAFE(reinterpret_cast<std::uint8_t*>(buf), n, static_cast<UChar32>(cp));
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::vector<wchar_t> to_wide_string(std::string_view text) {
    const std::string valid = is_valid_utf8(text) ? std::string(text) : lossy_utf8(text);
    std::vector<wchar_t> out;
    out.reserve(valid.size() + 1);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(valid.data());
    const auto length = static_cast<std::int32_t>(valid.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 cp = 0;
        U8_NEXT(bytes, i, length, cp);
        out.push_back(static_cast<wchar_t>(cp < 0 ? 0xFFFD : cp));
    }
    out.push_back(0);
    return out;
}

}  // namespace ravelbox
