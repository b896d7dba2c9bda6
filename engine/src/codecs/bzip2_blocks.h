// The pieces of a bzip2 stream that can be decoded apart: blocks start at a bit-aligned 48-bit
// magic and carry their own CRC, so a block copied out behind a stream header and followed by an
// end-of-stream marker is a stream of its own. The magic can also occur by chance inside
// compressed data; `decode_block_piece` tells a piece that ends at a true block boundary from one
// that does not, without trusting the magic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/bz_decompressor.h"

namespace ravelbox {

inline constexpr std::uint64_t kBzBlockMagic = 0x314159265359ULL;
inline constexpr std::uint64_t kBzEndMagic = 0x177245385090ULL;

// A place where one of the two magics starts, in bits from the start of the scanned data.
struct BzMagic {
    std::uint64_t bit;
    bool end_of_stream;
};

// Appends to `out`, in order, every magic that starts in bytes [from, limit) of `data` (a magic
// may run on past `limit`; it must lie wholly inside `data`). `base_byte` is added to positions.
void find_bz_magics(std::span<const std::uint8_t> data, std::size_t from, std::size_t limit, std::uint64_t base_byte,
                    std::vector<BzMagic>& out);

// `count` bits (at most 32) of `data` from bit `bit`, most significant first; the bits must lie
// inside `data`.
std::uint32_t read_bz_bits(std::span<const std::uint8_t> data, std::uint64_t bit, unsigned count);

// A stream of one block: "BZh" and `level`, the block's bits [bit, bit + bits) of `data`, the
// end-of-stream magic and `crc` (the block's own, which is then the stream's combined CRC).
void build_block_stream(std::span<const std::uint8_t> data, std::uint64_t bit, std::uint64_t bits, int level,
                        std::uint32_t crc, std::vector<std::uint8_t>& out);

enum class BzPieceOutcome : std::uint8_t {
    Done,      // the whole block is in `output`, its CRC checked
    Paused,    // the block ends where expected, `output` holds its first bytes; `decoder` goes on
    Overran,   // the block does not end where the piece does: the piece's end was no boundary
    Damaged,   // the block's own bits are wrong: a stream decoder would fail here as well
    NoMemory,
};

// One block stream built by `build_block_stream` and its decoding.
struct BzPiece {
    std::vector<std::uint8_t> input;
    std::uint64_t block_bits = 0;  // the block's bits in `input`, after the 32-bit header
    std::vector<std::uint8_t> output;
    std::unique_ptr<BzDecompressor> decoder;  // set while Paused
    BzPieceOutcome outcome = BzPieceOutcome::Damaged;
};

// Decodes `piece`, keeping at most `budget` (> 0) decoded bytes before it pauses.
void decode_block_piece(BzPiece& piece, std::size_t budget);

// Where the block at the start of `piece.input` ends, found by decoding it up to its first byte:
// Ends (its end lies in input byte `taken` - 1), RunsOn (no end inside the piece), Damaged.
struct BzProbe {
    enum class Kind : std::uint8_t { Ends, RunsOn, Damaged, NoMemory } kind;
    std::uint64_t taken = 0;
};
// How the probe hands the piece to libbz2. Whole is quick, but a block of one byte reads on into
// the block after it before it gives its byte, so its end comes out too late. ByteAtATime leaves
// libbz2 nothing to read past the block's end before its first byte comes out, whatever the
// block; its call per input byte costs little beside the decoding itself.
enum class BzFeed : std::uint8_t { Whole, ByteAtATime };
BzProbe probe_block_end(BzPiece& piece, BzFeed feed = BzFeed::Whole);

// Goes on with a paused piece into `out`: the bytes produced, then Done (the CRC checked) or
// Paused (more to come) or Damaged.
BzPieceOutcome continue_block_piece(BzPiece& piece, std::span<std::uint8_t> out, std::size_t& produced);

}  // namespace ravelbox
