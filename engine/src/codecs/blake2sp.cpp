#include "codecs/blake2sp.h"

#include <algorithm>
#include <cstring>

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

Blake2sp::Blake2sp()
    : leaves_{Blake2s(leaf_params(0)), Blake2s(leaf_params(1)), Blake2s(leaf_params(2)), Blake2s(leaf_params(3)),
              Blake2s(leaf_params(4)), Blake2s(leaf_params(5)), Blake2s(leaf_params(6)), Blake2s(leaf_params(7))} {}

void Blake2sp::update(std::span<const std::byte> data) {
    while (!data.empty()) {
        const std::size_t within = static_cast<std::size_t>(position_ % kBlock);
        const std::size_t leaf = static_cast<std::size_t>((position_ / kBlock) % kLeaves);
        const std::size_t n = std::min(data.size(), kBlock - within);
        leaves_[leaf].update(data.first(n));
        data = data.subspan(n);
        position_ += n;
    }
}

Blake2Digest Blake2sp::final() {
    Blake2s root({.fanout = kLeaves, .depth = 2, .node_offset = 0, .node_depth = 1, .inner_length = 32, .last_node = true});
    for (Blake2s& leaf : leaves_) {
        const Blake2Digest d = leaf.final();
        root.update(std::as_bytes(std::span(d)));
    }
    return root.final();
}

}  // namespace ravelbox
