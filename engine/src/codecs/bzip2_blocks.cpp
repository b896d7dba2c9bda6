#include "codecs/bzip2_blocks.h"

#include <algorithm>
#include <array>
#include <climits>

namespace ravelbox {
namespace {

constexpr std::uint64_t kMask48 = (1ULL << 48) - 1;
constexpr std::size_t kUsualBlockOutput = 1 << 20;

// For each value of the byte after the one a magic starts in: which of the 16 (magic, shift)
// pairs put that value there. Bit k: the block magic starting k bits into its byte; bit 8 + k:
// the end-of-stream magic.
constexpr std::array<std::uint16_t, 256> second_byte_filter() {
    std::array<std::uint16_t, 256> table{};
    for (unsigned k = 0; k < 8; ++k) {
        table[(kBzBlockMagic >> (32 + k)) & 0xFF] |= static_cast<std::uint16_t>(1U << k);
        table[(kBzEndMagic >> (32 + k)) & 0xFF] |= static_cast<std::uint16_t>(1U << (8 + k));
    }
    return table;
}
constexpr auto kFilter = second_byte_filter();

// Bytes [i, i + 8) as a big-endian word, zeros past the end.
std::uint64_t load_word(std::span<const std::uint8_t> data, std::size_t i) {
    std::uint64_t w = 0;
    for (std::size_t j = 0; j < 8; ++j) w = (w << 8) | (i + j < data.size() ? data[i + j] : 0U);
    return w;
}

class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
    void put(std::uint64_t value, unsigned count) {  // count <= 32
        acc_ = (acc_ << count) | (value & ((1ULL << count) - 1));
        live_ += count;
        while (live_ >= 8) {
            live_ -= 8;
            out_.push_back(static_cast<std::uint8_t>(acc_ >> live_));
        }
    }
    // Pads the last byte with zero bits.
    void flush() {
        if (live_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - live_)));
        live_ = 0;
    }

private:
    std::vector<std::uint8_t>& out_;
    std::uint64_t acc_ = 0;
    unsigned live_ = 0;
};

}  // namespace

void find_bz_magics(std::span<const std::uint8_t> data, std::size_t from, std::size_t limit, std::uint64_t base_byte,
                    std::vector<BzMagic>& out) {
    const std::uint64_t total_bits = std::uint64_t{data.size()} * 8;
    limit = std::min(limit, data.size());
    for (std::size_t i = from; i < limit; ++i) {
        if (i + 1 >= data.size()) break;
        const std::uint16_t maybe = kFilter[data[i + 1]];
        if (maybe == 0) continue;
        const std::uint64_t w = load_word(data, i);
        for (unsigned k = 0; k < 8; ++k) {
            if (!(maybe & (0x101U << k))) continue;
            if (std::uint64_t{i} * 8 + k + 48 > total_bits) break;
            const std::uint64_t v = (w >> (16 - k)) & kMask48;
            if (v == kBzBlockMagic || v == kBzEndMagic)
                out.push_back({(base_byte + i) * 8 + k, v == kBzEndMagic});
        }
    }
}

std::uint32_t read_bz_bits(std::span<const std::uint8_t> data, std::uint64_t bit, unsigned count) {
    if (count == 0) return 0;
    const std::size_t first = static_cast<std::size_t>(bit / 8);
    const unsigned skip = static_cast<unsigned>(bit % 8);
    std::uint64_t w = 0;
    const std::size_t bytes = (skip + count + 7) / 8;
    for (std::size_t j = 0; j < bytes; ++j) w = (w << 8) | data[first + j];
    const unsigned tail = static_cast<unsigned>(bytes * 8) - skip - count;
    return static_cast<std::uint32_t>((w >> tail) & ((1ULL << count) - 1));
}

void build_block_stream(std::span<const std::uint8_t> data, std::uint64_t bit, std::uint64_t bits, int level,
                        std::uint32_t crc, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(static_cast<std::size_t>(bits / 8) + 16);
    out.push_back('B');
    out.push_back('Z');
    out.push_back('h');
    out.push_back(static_cast<std::uint8_t>('0' + level));
    const std::size_t first = static_cast<std::size_t>(bit / 8);
    const unsigned shift = static_cast<unsigned>(bit % 8);
    const std::size_t whole = static_cast<std::size_t>(bits / 8);
    const std::uint8_t* src = data.data() + first;
    const std::size_t at = out.size();
    out.resize(at + whole);
    std::uint8_t* dst = out.data() + at;
    if (shift == 0) {
        std::copy_n(src, whole, dst);
    } else {
        for (std::size_t j = 0; j < whole; ++j)
            dst[j] = static_cast<std::uint8_t>((src[j] << shift) | (src[j + 1] >> (8 - shift)));
    }
    BitWriter tail(out);
    const unsigned rest = static_cast<unsigned>(bits % 8);
    tail.put(read_bz_bits(data, bit + std::uint64_t{whole} * 8, rest), rest);
    tail.put(kBzEndMagic >> 16, 32);
    tail.put(kBzEndMagic & 0xFFFF, 16);
    tail.put(crc, 32);
    tail.flush();
}

void decode_block_piece(BzPiece& piece, std::size_t budget) {
    // Most blocks decode to about their level's size (at most 900,000 bytes and a little more);
    // room past that is made only for a block that needs it.
    budget = std::min<std::size_t>(budget, UINT_MAX);
    piece.output.resize(std::min<std::size_t>(budget, kUsualBlockOutput));
    piece.decoder = std::make_unique<BzDecompressor>();
    if (!piece.decoder->start()) {
        piece.decoder.reset();
        piece.outcome = BzPieceOutcome::NoMemory;
        return;
    }
    BzDecompressor& bz = *piece.decoder;
    bz.give_input(piece.input);
    const auto finish = [&](BzPieceOutcome outcome, std::size_t produced) {
        piece.outcome = outcome;
        piece.output.resize(outcome == BzPieceOutcome::Done || outcome == BzPieceOutcome::Paused ? produced : 0);
        if (outcome != BzPieceOutcome::Paused) piece.decoder.reset();
    };
    // libbz2 reads every bit of a block before it gives the block's first byte, and takes input a
    // byte at a time. So with room for one byte, the input taken when that byte comes shows where
    // the block ended: a block that runs past the piece's end, or stops short of it, means the
    // magic that ended the piece was no block boundary (or the block is damaged).
    const std::uint64_t end_bits = 32 + piece.block_bits;
    const std::uint64_t last_whole_byte = end_bits / 8;
    const std::uint64_t boundary_byte = (end_bits + 7) / 8;
    BzStep step = bz.step(std::span(piece.output).first(1));
    if (step.status == BzStatus::NoMemory) return finish(BzPieceOutcome::NoMemory, 0);
    const std::uint64_t taken = bz.total_in();
    if (bz_failed(step.status)) {
        // Failing while reading only the block's own bits is damage; past them, a false boundary.
        return finish(taken <= last_whole_byte ? BzPieceOutcome::Damaged : BzPieceOutcome::Overran, 0);
    }
    if (step.produced == 0) return finish(BzPieceOutcome::Overran, 0);
    if (step.status == BzStatus::StreamEnd) {
        // A one-byte block: the end marker right after it was read and its CRC matched.
        return finish(bz.input_left() == 0 ? BzPieceOutcome::Done : BzPieceOutcome::Damaged, 1);
    }
    if (taken > boundary_byte) return finish(BzPieceOutcome::Overran, 0);
    if (taken < boundary_byte) return finish(BzPieceOutcome::Damaged, 0);
    std::size_t produced = 1;
    while (true) {
        step = bz.step(std::span(piece.output).subspan(produced));
        produced += step.produced;
        if (step.status == BzStatus::StreamEnd)
            return finish(bz.input_left() == 0 ? BzPieceOutcome::Done : BzPieceOutcome::Damaged, produced);
        if (step.status == BzStatus::NoMemory) return finish(BzPieceOutcome::NoMemory, 0);
        if (bz_failed(step.status)) return finish(BzPieceOutcome::Damaged, 0);
        if (produced == piece.output.size()) {
            if (piece.output.size() >= budget) return finish(BzPieceOutcome::Paused, produced);
            piece.output.resize(budget);
            continue;
        }
        if (bz.input_left() == 0) return finish(BzPieceOutcome::Damaged, 0);
    }
}

BzProbe probe_block_end(BzPiece& piece, BzFeed feed) {
    BzDecompressor decoder;
    if (!decoder.start()) return {BzProbe::Kind::NoMemory};
    std::uint8_t first = 0;
    const std::span<const std::uint8_t> input(piece.input);
    const std::size_t piece_size = feed == BzFeed::Whole ? input.size() : 1;
    BzStep step{BzStatus::Ok, 0};
    // libbz2 takes a byte only when it needs its bits, so fed a byte at a time it stops right
    // after the block's last byte: with input left it would go on into the next block.
    for (std::size_t at = 0; at < input.size(); at += piece_size) {
        decoder.give_input(input.subspan(at, std::min(piece_size, input.size() - at)));
        step = decoder.step(std::span(&first, 1));
        if (step.produced > 0 || step.status != BzStatus::Ok || decoder.input_left() > 0) break;
    }
    if (step.status == BzStatus::NoMemory) return {BzProbe::Kind::NoMemory};
    const std::uint64_t taken = decoder.total_in();
    const std::uint64_t last_whole_byte = (32 + piece.block_bits) / 8;
    if (step.produced == 1) {
        // A one-byte block ending the piece reads on to the end marker before it returns.
        if (step.status == BzStatus::StreamEnd) return {BzProbe::Kind::Ends, (32 + piece.block_bits + 7) / 8};
        return {BzProbe::Kind::Ends, taken};
    }
    if (bz_failed(step.status) && taken <= last_whole_byte) return {BzProbe::Kind::Damaged, taken};
    return {BzProbe::Kind::RunsOn, taken};
}

BzPieceOutcome continue_block_piece(BzPiece& piece, std::span<std::uint8_t> out, std::size_t& produced) {
    produced = 0;
    if (!piece.decoder) return BzPieceOutcome::Damaged;
    const BzStep step = piece.decoder->step(out);
    produced = step.produced;
    if (step.status == BzStatus::StreamEnd) {
        const bool whole = piece.decoder->input_left() == 0;
        piece.decoder.reset();
        return whole ? BzPieceOutcome::Done : BzPieceOutcome::Damaged;
    }
    if (step.status == BzStatus::NoMemory) return BzPieceOutcome::NoMemory;
    if (bz_failed(step.status) || (produced == 0 && !out.empty())) return BzPieceOutcome::Damaged;
    return BzPieceOutcome::Paused;
}

}  // namespace ravelbox
