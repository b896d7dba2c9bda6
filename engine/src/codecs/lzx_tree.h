// A canonical Huffman code as LZX sends it: code lengths 0 to 16 per symbol, decoded through a
// direct table for short codes and a walk over the lengths for the long ones.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/lzx_bits.h"

namespace ravelbox {

class LzxTree {
public:
    static constexpr unsigned kMaxLength = 16;

    // False when the lengths over-subscribe the code space. An incomplete code is accepted: a
    // bit pattern no symbol owns fails when it is met.
    bool build(std::span<const std::uint8_t> lengths);
    bool empty() const { return symbols_.empty(); }
    // The next symbol, or -1 for a pattern of no symbol.
    int decode(LzxBits& bits) const;

private:
    static constexpr unsigned kFastBits = 10;
    static constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

    std::array<std::uint32_t, 1U << kFastBits> fast_{};  // symbol << 5 | length, or kNoEntry
    std::array<std::uint32_t, kMaxLength + 1> count_{};
    std::array<std::uint32_t, kMaxLength + 1> first_code_{};
    std::array<std::uint32_t, kMaxLength + 1> first_index_{};
    std::vector<std::uint16_t> symbols_;  // by length, then by symbol
};

}  // namespace ravelbox
