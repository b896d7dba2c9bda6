// The bit order of LZX: 16-bit little-endian words, each read from its most significant bit.
// Past the end of its input the reader yields zero bits and counts them, so that decoding never
// reads outside the buffer and the caller can tell an overrun afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ravelbox {

class LzxBits {
public:
    LzxBits() = default;
    explicit LzxBits(std::span<const std::byte> in, std::size_t byte_position = 0) : in_(in), next_(byte_position) {}

    // Up to 32 bits, without consuming them.
    std::uint32_t peek(unsigned n) {
        if (count_ < n) refill();
        return n == 0 ? 0 : static_cast<std::uint32_t>(buffer_ >> (64 - n));
    }
    void consume(unsigned n) {
        buffer_ <<= n;
        count_ -= n;
    }
    std::uint32_t read(unsigned n) {
        const std::uint32_t v = peek(n);
        consume(n);
        return v;
    }

    // Drops the rest of the current 16-bit word; on a word boundary a whole word of padding goes.
    void align_with_padding() {
        if (count_ < 16) refill();
        const unsigned partial = count_ % 16;
        consume(partial != 0 ? partial : 16);
    }

    // Byte access after an alignment: the bytes the bit buffer holds come first.
    std::size_t byte_position() const { return next_ - count_ / 8; }
    // Restarts the bit reading at a byte position (after bytes taken directly).
    void restart_at(std::size_t byte_position) {
        next_ = byte_position;
        buffer_ = 0;
        count_ = 0;
    }
    std::span<const std::byte> input() const { return in_; }
    // Bits taken from beyond the end of the input (zeros).
    std::uint64_t overrun_bits() const {
        const std::uint64_t consumed = static_cast<std::uint64_t>(next_) * 8 - count_;
        const std::uint64_t available = static_cast<std::uint64_t>(in_.size()) * 8;
        return consumed > available ? consumed - available : 0;
    }

private:
    void refill() {
        while (count_ <= 48) {
            std::uint64_t word = 0;
            if (next_ + 1 < in_.size()) {
                word = std::to_integer<std::uint64_t>(in_[next_]) | std::to_integer<std::uint64_t>(in_[next_ + 1]) << 8;
            } else if (next_ < in_.size()) {
                word = std::to_integer<std::uint64_t>(in_[next_]);
            }
            next_ += 2;
            buffer_ |= word << (48 - count_);
            count_ += 16;
        }
    }

    std::span<const std::byte> in_;
    std::size_t next_ = 0;  // the next byte to load into the buffer
    std::uint64_t buffer_ = 0;
    unsigned count_ = 0;
};

}  // namespace ravelbox
