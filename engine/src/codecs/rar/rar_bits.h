// The bit order every RAR compression version shares: bytes read from their most significant bit.
// The packed bytes of one file arrive through a Reader (decrypted and joined across volumes
// below). Past the end of its input the reader hands out zero bits and counts them, so decoding
// never reads outside its buffer and the decoder can tell an overrun afterwards; a read failure
// is kept for the decoder to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "common/reader.h"

namespace ravelbox::rar {

class RarBits {
public:
    RarBits() : buffer_(kChunk) {}

    // Starts reading `input` from its first bit; `input` must outlive its use.
    void reset(Reader* input);

    // Up to 32 bits, without consuming them.
    std::uint32_t peek(unsigned n) {
        if (count_ < n) refill();
        return n == 0 ? 0 : static_cast<std::uint32_t>(cache_ >> (64 - n));
    }
    void consume(unsigned n) {
        cache_ <<= n;
        count_ -= n;
        consumed_ += n;
    }
    std::uint32_t read(unsigned n) {
        const std::uint32_t v = peek(n);
        consume(n);
        return v;
    }
    // Drops the bits up to the next byte boundary.
    void align_to_byte() { consume(static_cast<unsigned>((8 - consumed_ % 8) % 8)); }

    // Bits consumed since reset.
    std::uint64_t bit_position() const { return consumed_; }
    // Zero bits consumed beyond the end of the input.
    std::uint64_t overrun_bits() const { return consumed_ > loaded_real_ ? consumed_ - loaded_real_ : 0; }
    // Whether at least `n` (up to 56) bits of real input are still to be consumed.
    bool has_real_bits(unsigned n) {
        if (consumed_ + n <= loaded_real_) return true;
        refill();
        return consumed_ + n <= loaded_real_;
    }
    // Whether the input ended (every real bit has been loaded).
    bool input_ended() const { return ended_; }
    // Whether fewer than 8 real bits are left: nothing but the padding of the last byte.
    bool near_end() {
        if (count_ <= 56) refill();
        return ended_ && consumed_ + 8 > loaded_real_;
    }
    // The input's read failure, once one happened (bits after it are zeros).
    const std::optional<IoError>& error() const { return error_; }

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    void refill();
    bool fetch();

    Reader* input_ = nullptr;
    std::vector<std::byte> buffer_;
    std::size_t next_ = 0;   // the next byte of buffer_ to load into the cache
    std::size_t filled_ = 0; // bytes of buffer_ holding input
    std::uint64_t cache_ = 0;
    unsigned count_ = 0;
    std::uint64_t consumed_ = 0;
    std::uint64_t loaded_real_ = 0;  // bits of real input loaded into the cache so far
    bool ended_ = false;
    std::optional<IoError> error_;
};

}  // namespace ravelbox::rar
