#include "codecs/blake2sp.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace ravelbox {
namespace {

constexpr std::array<std::uint32_t, 8> kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                              0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

constexpr std::uint8_t kSigma[10][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3},
    {11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4}, {7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8},
    {9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13}, {2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9},
    {12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11}, {13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10},
    {6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5}, {10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0},
};

constexpr std::uint32_t rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

std::uint32_t load32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr std::size_t kBlock = 64;
constexpr std::size_t kLeaves = 8;

}  // namespace

Blake2s::Blake2s(const Params& p) : last_node_(p.last_node) {
    // The parameter block, as eight little-endian words: digest length 32, no key.
    std::array<std::uint32_t, 8> param{};
    param[0] = 32u | static_cast<std::uint32_t>(p.fanout) << 16 | static_cast<std::uint32_t>(p.depth) << 24;
    param[2] = static_cast<std::uint32_t>(p.node_offset);
    param[3] = static_cast<std::uint32_t>((p.node_offset >> 32) & 0xFFFF) | static_cast<std::uint32_t>(p.node_depth) << 16 |
               static_cast<std::uint32_t>(p.inner_length) << 24;
    for (std::size_t i = 0; i < 8; ++i) h_[i] = kIv[i] ^ param[i];
}

void Blake2s::compress(const std::uint8_t* block, bool last) {
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) m[i] = load32(block + 4 * i);
    std::uint32_t v[16];
    for (std::size_t i = 0; i < 8; ++i) {
        v[i] = h_[i];
        v[i + 8] = kIv[i];
    }
    v[12] ^= static_cast<std::uint32_t>(counter_);
    v[13] ^= static_cast<std::uint32_t>(counter_ >> 32);
    if (last) {
        v[14] = ~v[14];
        if (last_node_) v[15] = ~v[15];
    }
    auto g = [&v](int a, int b, int c, int d, std::uint32_t x, std::uint32_t y) {
        v[a] = v[a] + v[b] + x;
        v[d] = rotr(v[d] ^ v[a], 16);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 12);
        v[a] = v[a] + v[b] + y;
        v[d] = rotr(v[d] ^ v[a], 8);
        v[c] = v[c] + v[d];
        v[b] = rotr(v[b] ^ v[c], 7);
    };
    for (const auto& s : kSigma) {
        g(0, 4, 8, 12, m[s[0]], m[s[1]]);
        g(1, 5, 9, 13, m[s[2]], m[s[3]]);
        g(2, 6, 10, 14, m[s[4]], m[s[5]]);
        g(3, 7, 11, 15, m[s[6]], m[s[7]]);
        g(0, 5, 10, 15, m[s[8]], m[s[9]]);
        g(1, 6, 11, 12, m[s[10]], m[s[11]]);
        g(2, 7, 8, 13, m[s[12]], m[s[13]]);
        g(3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (std::size_t i = 0; i < 8; ++i) h_[i] ^= v[i] ^ v[i + 8];
}

// The last block is held back until final(), which compresses it with the final flag set.
void Blake2s::update(std::span<const std::byte> data) {
    const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t left = data.size();
    while (left > 0) {
        if (buffered_ == kBlock) {
            counter_ += kBlock;
            compress(buffer_.data(), false);
            buffered_ = 0;
        }
        if (buffered_ == 0) {
            while (left > kBlock) {
                counter_ += kBlock;
                compress(in, false);
                in += kBlock;
                left -= kBlock;
            }
        }
        const std::size_t n = std::min(left, kBlock - buffered_);
        std::memcpy(buffer_.data() + buffered_, in, n);
        buffered_ += n;
        in += n;
        left -= n;
    }
}

Blake2Digest Blake2s::final() {
    counter_ += buffered_;
    std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_), buffer_.end(), std::uint8_t{0});
    compress(buffer_.data(), true);
    Blake2Digest out{};
    for (std::size_t i = 0; i < 8; ++i)
        for (std::size_t k = 0; k < 4; ++k) out[4 * i + k] = static_cast<std::uint8_t>(h_[i] >> (8 * k));
    return out;
}

namespace {
Blake2s::Params leaf_params(std::uint64_t index) {
    return {.fanout = kLeaves, .depth = 2, .node_offset = index, .node_depth = 0, .inner_length = 32,
            .last_node = index == kLeaves - 1};
}
}  // namespace

Blake2sp::Blake2sp(bool vector_units)
    : leaves_{Blake2s(leaf_params(0)), Blake2s(leaf_params(1)), Blake2s(leaf_params(2)), Blake2s(leaf_params(3)),
              Blake2s(leaf_params(4)), Blake2s(leaf_params(5)), Blake2s(leaf_params(6)), Blake2s(leaf_params(7))},
      vector_units_(vector_units) {}

#if defined(__x86_64__)
namespace {

#define RAVELBOX_AVX2 __attribute__((target("avx2")))

RAVELBOX_AVX2 inline __m256i rot8x(__m256i x, int n) {
    // Whole-byte rotations are one byte shuffle.
    if (n == 16)
        return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1, 6,
                                                       7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
    if (n == 8)
        return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12, 1, 2, 3, 0, 5,
                                                       6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
    return _mm256_or_si256(_mm256_srli_epi32(x, n), _mm256_slli_epi32(x, 32 - n));
}

RAVELBOX_AVX2 inline void g8x(__m256i* v, int a, int b, int c, int d, __m256i x, __m256i y) {
    v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), x);
    v[d] = rot8x(_mm256_xor_si256(v[d], v[a]), 16);
    v[c] = _mm256_add_epi32(v[c], v[d]);
    v[b] = rot8x(_mm256_xor_si256(v[b], v[c]), 12);
    v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), y);
    v[d] = rot8x(_mm256_xor_si256(v[d], v[a]), 8);
    v[c] = _mm256_add_epi32(v[c], v[d]);
    v[b] = rot8x(_mm256_xor_si256(v[b], v[c]), 7);
}

// Eight leaves' compressions side by side: lane i of every vector belongs to leaf i.
RAVELBOX_AVX2 void compress_eight(std::array<std::uint32_t, 8>* const h[kLeaves], const std::uint8_t* const blocks[kLeaves],
                                  std::uint64_t counter) {
    alignas(32) std::uint32_t words[16][8];
    for (std::size_t j = 0; j < 16; ++j)
        for (std::size_t i = 0; i < kLeaves; ++i) words[j][i] = load32(blocks[i] + 4 * j);
    __m256i m[16];
    for (std::size_t j = 0; j < 16; ++j) m[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(words[j]));
    alignas(32) std::uint32_t state[8][8];
    for (std::size_t j = 0; j < 8; ++j)
        for (std::size_t i = 0; i < kLeaves; ++i) state[j][i] = (*h[i])[j];
    __m256i v[16];
    for (std::size_t j = 0; j < 8; ++j) {
        v[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(state[j]));
        v[j + 8] = _mm256_set1_epi32(static_cast<int>(kIv[j]));
    }
    v[12] = _mm256_xor_si256(v[12], _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter))));
    v[13] = _mm256_xor_si256(v[13], _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(counter >> 32))));
    for (const auto& s : kSigma) {
        g8x(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
        g8x(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
        g8x(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
        g8x(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
        g8x(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
        g8x(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
        g8x(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
        g8x(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
    }
    for (std::size_t j = 0; j < 8; ++j)
        _mm256_store_si256(reinterpret_cast<__m256i*>(state[j]), _mm256_xor_si256(v[j], v[j + 8]));
    for (std::size_t i = 0; i < kLeaves; ++i)
        for (std::size_t j = 0; j < 8; ++j) (*h[i])[j] ^= state[j][i];
}

#undef RAVELBOX_AVX2

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

}  // namespace
#endif

void Blake2sp::take_stripe(const std::uint8_t* stripe) {
    // The leaves move in step here: each holds a whole block, or none before the first stripe.
    if (leaves_[0].buffered_ == kBlock) {
        const std::uint64_t counter = leaves_[0].counter_ + kBlock;
        bool done = false;
#if defined(__x86_64__)
        if (vector_units_ && has_avx2()) {
            std::array<std::uint32_t, 8>* h[kLeaves];
            const std::uint8_t* blocks[kLeaves];
            for (std::size_t i = 0; i < kLeaves; ++i) {
                h[i] = &leaves_[i].h_;
                blocks[i] = leaves_[i].buffer_.data();
            }
            compress_eight(h, blocks, counter);
            done = true;
        }
#endif
        for (Blake2s& leaf : leaves_) {
            leaf.counter_ = counter;
            if (!done) leaf.compress(leaf.buffer_.data(), false);
        }
    }
    for (std::size_t i = 0; i < kLeaves; ++i) {
        std::memcpy(leaves_[i].buffer_.data(), stripe + i * kBlock, kBlock);
        leaves_[i].buffered_ = kBlock;
    }
}

void Blake2sp::update(std::span<const std::byte> data) {
    constexpr std::size_t kStripe = kBlock * kLeaves;
    const auto* in = reinterpret_cast<const std::uint8_t*>(data.data());
    std::size_t left = data.size();
    while (left > 0) {
        if (tail_size_ == 0 && left >= kStripe) {
            take_stripe(in);
            in += kStripe;
            left -= kStripe;
            continue;
        }
        const std::size_t n = std::min(left, kStripe - tail_size_);
        std::memcpy(tail_.data() + tail_size_, in, n);
        tail_size_ += n;
        in += n;
        left -= n;
        if (tail_size_ == kStripe) {
            take_stripe(tail_.data());
            tail_size_ = 0;
        }
    }
}

Blake2Digest Blake2sp::final() {
    for (std::size_t i = 0; i < kLeaves; ++i) {
        if (tail_size_ <= i * kBlock) break;
        leaves_[i].update(std::as_bytes(std::span(tail_).subspan(i * kBlock, std::min(kBlock, tail_size_ - i * kBlock))));
    }
    tail_size_ = 0;
    Blake2s root({.fanout = kLeaves, .depth = 2, .node_offset = 0, .node_depth = 1, .inner_length = 32, .last_node = true});
    for (Blake2s& leaf : leaves_) {
        const Blake2Digest d = leaf.final();
        root.update(std::as_bytes(std::span(d)));
    }
    return root.final();
}

}  // namespace ravelbox
