#include "codecs/canonical_huffman.h"

namespace ravelbox {

bool CanonicalHuffman::build(std::span<const std::uint8_t> lengths) {
    count_.fill(0);
    symbols_.clear();
    for (const std::uint8_t len : lengths) {
        if (len > kMaxLength) return false;
        ++count_[len];
    }
    count_[0] = 0;
    std::int64_t left = 1;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        left = left * 2 - count_[len];
        if (left < 0) return false;
    }
    std::uint32_t code = 0;
    std::uint32_t index = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        code = (code + count_[len - 1]) << 1;
        first_code_[len] = code;
        first_index_[len] = index;
        index += count_[len];
    }
    symbols_.resize(index);
    std::array<std::uint32_t, kMaxLength + 1> next = first_index_;
    for (std::size_t sym = 0; sym < lengths.size(); ++sym)
        if (lengths[sym] != 0) symbols_[next[lengths[sym]]++] = static_cast<std::uint16_t>(sym);

    fast_.fill(kNoEntry);
    for (unsigned len = 1; len <= kFastBits; ++len) {
        for (std::uint32_t i = 0; i < count_[len]; ++i) {
            const std::uint32_t start = (first_code_[len] + i) << (kFastBits - len);
            const std::uint32_t span = 1U << (kFastBits - len);
            const std::uint32_t entry = static_cast<std::uint32_t>(symbols_[first_index_[len] + i]) << 5 | len;
            for (std::uint32_t j = 0; j < span; ++j) fast_[start + j] = entry;
        }
    }
    return true;
}

}  // namespace ravelbox
