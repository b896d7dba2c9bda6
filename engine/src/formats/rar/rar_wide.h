// Text and the RAR layer's wide strings: 32-bit units, one Unicode code point each, ending in a
// zero unit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ravelbox {

// At most `max` units, up to the first zero; units that are no Unicode scalar value become U+FFFD.
std::string wide_to_string(const wchar_t* units, std::size_t max);
// One unit per code point of the UTF-8 text (invalid bytes as U+FFFD), then a zero unit.
std::vector<wchar_t> to_wide_string(std::string_view text);

}  // namespace ravelbox
