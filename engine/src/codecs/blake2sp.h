// BLAKE2s and its 8-way parallel tree form BLAKE2sp (unkeyed, 32-byte digests), the checksum
// that RAR 5.x archives may store instead of a CRC-32.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ravelbox {

using Blake2Digest = std::array<std::uint8_t, 32>;

// One BLAKE2s hash with a 32-byte digest and the tree parameters BLAKE2sp gives its nodes.
class Blake2s {
public:
    struct Params {
        std::uint8_t fanout = 1;
        std::uint8_t depth = 1;
        std::uint64_t node_offset = 0;  // 48 bits
        std::uint8_t node_depth = 0;
        std::uint8_t inner_length = 0;
        bool last_node = false;
    };
    Blake2s() : Blake2s(Params{}) {}
    explicit Blake2s(const Params& params);
    void update(std::span<const std::byte> data);
    Blake2Digest final();

private:
    friend class Blake2sp;
    void compress(const std::uint8_t* block, bool last);

    std::array<std::uint32_t, 8> h_{};
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t counter_ = 0;
    bool last_node_ = false;
};

// BLAKE2sp: the input in 64-byte blocks dealt round-robin to eight leaves, whose digests a root
// node hashes.
class Blake2sp {
public:
    // `vector_units` false keeps to the plain code (for tests of it on any processor).
    explicit Blake2sp(bool vector_units = true);
    void update(std::span<const std::byte> data);
    Blake2Digest final();

private:
    // One 512-byte stripe, a block for each leaf. Each leaf holds its latest block back (the
    // last one is compressed as such by final()), so taking a stripe compresses the blocks held
    // before it, all eight at once where the processor allows.
    void take_stripe(const std::uint8_t* stripe);

    std::array<Blake2s, 8> leaves_;
    std::array<std::uint8_t, 512> tail_{};  // a stripe not yet whole
    std::size_t tail_size_ = 0;
    bool vector_units_ = true;
};

}  // namespace ravelbox
