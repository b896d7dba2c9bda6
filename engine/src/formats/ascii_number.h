// Numbers stored as ASCII digits in fixed-width header fields (ar, cpio).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace ravelbox {

// The whole text read as a number in `radix` (2 to 16, digits of either case), with an optional
// leading "+". Empty text, a lone sign, a "-", any other character (spaces included) and a value
// above 2^64 - 1 give nothing.
inline std::optional<std::uint64_t> parse_ascii_number(std::string_view text, unsigned radix) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a') + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A') + 10;
        } else {
            return std::nullopt;
        }
        if (digit >= radix) return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / radix) return std::nullopt;
        value = value * radix + digit;
    }
    return value;
}

}  // namespace ravelbox
