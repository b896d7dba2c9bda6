// The PPMd blocks of RAR 2.9/3.x: PPMd variant H (the model of ppmd7_model.h, the same as 7z's)
// driven by the carry-less range decoder RAR codes it with, reading bytes from the same bit
// stream as the LZ blocks around it.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/ppmd7_model.h"
#include "codecs/rar/rar_bits.h"
#include "common/reader.h"

namespace ravelbox::rar {

class RarPpmd {
public:
    // Starts a block at the byte `bits` stands on: its flags byte (order, and whether a memory
    // size and an escape byte follow), then the range decoder's first bytes. A block that does not
    // restart the model goes on with the model the last block left. InvalidData for an impossible
    // order or a block that continues no model; the memory-limit failure (memory_limit.h) when
    // the model asks for more than the limit, Other when its memory cannot be had.
    IoResult<void> start_block(RarBits& bits);

    // The next byte of the block, or -1 when the data is damaged.
    int decode_char();

    // The byte that introduces the block's commands (switch to LZ, a match, a filter...).
    int escape() const { return escape_; }

    // Forgets the model and the escape byte, as for a file that is not solid.
    void reset() {
        ready_ = false;
        escape_ = 2;
    }

private:
    // The range decoder: a 32-bit low end and range renormalised without carries.
    struct RangeDecoder {
        RarBits* bits = nullptr;
        std::uint32_t low = 0;
        std::uint32_t code = 0;
        std::uint32_t range = 0;

        std::uint32_t next_byte() { return bits->read(8); }
        void init(RarBits& b) {
            bits = &b;
            low = code = 0;
            range = 0xFFFFFFFF;
            for (int i = 0; i < 4; ++i) code = code << 8 | next_byte();
        }
        std::uint32_t threshold(std::uint32_t total) { return (code - low) / (range /= total); }
        void decode(std::uint32_t start, std::uint32_t size) {
            low += start * range;
            range *= size;
            normalize();
        }
        unsigned decode_bit(std::uint32_t size0, std::uint32_t total) {
            if (threshold(total) < size0) {
                decode(0, size0);
                return 0;
            }
            decode(size0, total - size0);
            return 1;
        }
        void normalize() {
            constexpr std::uint32_t kTop = 1u << 24;
            constexpr std::uint32_t kBottom = 1u << 15;
            for (;;) {
                if ((low ^ (low + range)) >= kTop) {
                    if (range >= kBottom) break;
                    range = (0u - low) & (kBottom - 1);
                }
                code = code << 8 | next_byte();
                range <<= 8;
                low <<= 8;
            }
        }
    };

    std::unique_ptr<Ppmd7Model> model_;
    std::uint32_t memory_ = 0;
    bool ready_ = false;
    int escape_ = 2;
    RangeDecoder rc_;
};

}  // namespace ravelbox::rar
