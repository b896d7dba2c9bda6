// A canonical Huffman code as LZX and RAR send it: code lengths 0 to 16 per symbol, codes given
// out by length and then by symbol, read from the most significant bit. Decoded through a direct
// table for short codes and a walk over the lengths for the long ones.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace ravelbox {

class CanonicalHuffman {
public:
    static constexpr unsigned kMaxLength = 16;

    // False when the lengths over-subscribe the code space. An incomplete code is accepted: a
    // bit pattern no symbol owns fails when it is met.
    bool build(std::span<const std::uint8_t> lengths);
    bool empty() const { return symbols_.empty(); }

    // The next symbol, or -1 for a pattern of no symbol. `Bits` gives up to 16 bits, most
    // significant first, through peek(n) and consume(n).
    template <typename Bits>
    int decode(Bits& bits) const {
        const std::uint32_t window = bits.peek(kMaxLength);
        const std::uint32_t entry = fast_[window >> (kMaxLength - kFastBits)];
        if (entry != kNoEntry) {
            bits.consume(entry & 0x1F);
            return static_cast<int>(entry >> 5);
        }
        return decode_long(bits, window);
    }

private:
    static constexpr unsigned kFastBits = 10;
    static constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;

    template <typename Bits>
    int decode_long(Bits& bits, std::uint32_t window) const {
        for (unsigned len = kFastBits + 1; len <= kMaxLength; ++len) {
            const std::uint32_t code = window >> (kMaxLength - len);
            const std::uint32_t offset = code - first_code_[len];
            if (code >= first_code_[len] && offset < count_[len]) {
                bits.consume(len);
                return symbols_[first_index_[len] + offset];
            }
        }
        return -1;
    }

    std::array<std::uint32_t, 1U << kFastBits> fast_{};  // symbol << 5 | length, or kNoEntry
    std::array<std::uint32_t, kMaxLength + 1> count_{};
    std::array<std::uint32_t, kMaxLength + 1> first_code_{};
    std::array<std::uint32_t, kMaxLength + 1> first_index_{};
    std::vector<std::uint16_t> symbols_;  // by length, then by symbol
};

}  // namespace ravelbox
