// The match length slots that RAR 2.0 and 2.9/3.x share: a base and a count of extra bits for
// each of the 28 length symbols, and for the eight short matches after a repeated distance.
#pragma once

#include <array>
#include <cstdint>

namespace ravelbox::rar {

inline constexpr std::array<std::uint8_t, 28> kLengthBase = {0,  1,  2,  3,  4,  5,  6,  7,   8,   10,  12,  14,  16,  20,
                                                             24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
inline constexpr std::array<std::uint8_t, 28> kLengthBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                             2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
inline constexpr std::array<std::uint8_t, 8> kShortBase = {0, 4, 8, 16, 32, 64, 128, 192};
inline constexpr std::array<std::uint8_t, 8> kShortBits = {2, 2, 3, 4, 5, 6, 6, 6};

}  // namespace ravelbox::rar
