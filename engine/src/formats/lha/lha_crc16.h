// CRC-16/ARC (reflected polynomial 0xA001, initial value 0), the checksum LHA headers store for
// their entries' data and for level 2 and 3 headers themselves.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace ravelbox {

class LhaCrc16 {
public:
    void update(std::span<const std::byte> bytes) {
        for (const std::byte b : bytes) {
            value_ = static_cast<std::uint16_t>((value_ >> 8) ^ table()[(value_ ^ std::to_integer<unsigned>(b)) & 0xFFU]);
        }
    }
    std::uint16_t value() const { return value_; }

private:
    static const std::array<std::uint16_t, 256>& table() {
        static const std::array<std::uint16_t, 256> t = [] {
            std::array<std::uint16_t, 256> out{};
            for (unsigned i = 0; i < 256; ++i) {
                unsigned c = i;
                for (int k = 0; k < 8; ++k) c = (c & 1U) ? (c >> 1) ^ 0xA001U : c >> 1;
                out[i] = static_cast<std::uint16_t>(c);
            }
            return out;
        }();
        return t;
    }
    std::uint16_t value_ = 0;
};

}  // namespace ravelbox
