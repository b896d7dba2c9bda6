// The bzip2 decoder that spreads blocks over threads, held to the one-thread decoder and to the
// bzip2 tool: the same bytes for every stream shape, the same failure for damaged input, and
// never a byte that is not the original's.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "codecs/bzip2.h"
#include "codecs/bzip2_blocks.h"
#include "codecs/bzip2_parallel.h"
#include "codecs/decoder_test_util.h"

namespace ravelbox {
namespace {

using test::CountingReader;
using test::pipe_through;
using test::to_bytes;
using test::TempDir;

struct Decoded {
    std::string bytes;
    std::optional<IoError> error;
};

Decoded drain(IoResult<std::unique_ptr<Reader>> opened, std::size_t chunk) {
    Decoded out;
    EXPECT_TRUE(opened);
    if (!opened) return out;
    std::vector<std::byte> buf(chunk);
    for (;;) {
        auto n = (*opened)->read(buf);
        if (!n) {
            out.error = n.error();
            return out;
        }
        if (*n == 0) return out;
        out.bytes.append(as_chars(std::span(buf).first(*n)));
    }
}

Decoded parallel(const std::vector<std::byte>& packed, std::size_t chunk = 64 * 1024, unsigned workers = 4) {
    return drain(open_parallel_bzip2_decoder(std::make_unique<CountingReader>(packed), workers), chunk);
}

Decoded sequential(const std::vector<std::byte>& packed) {
    return drain(open_bzip2_decoder(std::make_unique<CountingReader>(packed)), 64 * 1024);
}

std::vector<std::byte> concat(std::vector<std::byte> a, const std::vector<std::byte>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Text with long runs in it, as bzip2's first run-length stage sees them.
std::string with_runs(std::size_t size, std::uint32_t seed) {
    std::string out = test::pseudo_random(size / 2, seed, true);
    out.append(size - out.size(), 'z');
    return out;
}

TEST(ParallelBzip2, DecodesWhatTheToolWrote) {
    TempDir dir;
    const std::string text = test::pseudo_random(2'500'000, 11, true);
    const std::string noise = test::pseudo_random(700'000, 12);
    const std::string runs = with_runs(6'000'000, 13);  // blocks that decode to far more than they hold
    const auto empty_stream = pipe_through(dir, "bzip2 -c", "");
    struct Case {
        const char* name;
        std::vector<std::byte> packed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"one byte", pipe_through(dir, "bzip2 -c", "x"), "x"},
        {"empty stream", empty_stream, ""},
        {"many small blocks", pipe_through(dir, "bzip2 -1 -c", text), text},
        {"large blocks", pipe_through(dir, "bzip2 -9 -c", text + noise), text + noise},
        {"incompressible", pipe_through(dir, "bzip2 -2 -c", noise), noise},
        {"long runs", pipe_through(dir, "bzip2 -9 -c", runs), runs},
        // Parallel compressors write one stream per piece; levels may differ between streams.
        {"concatenated streams",
         concat(concat(pipe_through(dir, "bzip2 -1 -c", text), empty_stream), pipe_through(dir, "bzip2 -7 -c", noise)),
         text + noise},
    };
    for (const auto& c : cases) {
        for (const std::size_t chunk : {std::size_t{1000}, std::size_t{1} << 20}) {
            const auto got = parallel(c.packed, chunk);
            EXPECT_FALSE(got.error) << c.name << ": " << got.error->text();
            EXPECT_TRUE(got.bytes == c.expected) << c.name << " with reads of " << chunk;
        }
    }
}

// A boundary guessed at a magic that is not one must never be taken: a piece cut anywhere inside
// a block, or started anywhere inside one, does not decode as a whole block.
TEST(ParallelBzip2, FalseBoundariesAreNeverTaken) {
    TempDir dir;
    const std::string text = test::pseudo_random(250'000, 21, true);
    const auto packed = pipe_through(dir, "bzip2 -1 -c", text);
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    std::vector<BzMagic> magics;
    find_bz_magics(bytes, 0, bytes.size(), 0, magics);
    ASSERT_GE(magics.size(), 4U);
    ASSERT_TRUE(magics.back().end_of_stream);
    const std::uint64_t start = magics[0].bit;
    const std::uint64_t end = magics[1].bit;
    const std::uint32_t crc = read_bz_bits(bytes, start + 48, 32);
    const auto decode = [&](std::uint64_t from, std::uint64_t to) {
        BzPiece piece;
        piece.block_bits = to - from;
        build_block_stream(bytes, from, to - from, 1, read_bz_bits(bytes, from + 48, 32), piece.input);
        decode_block_piece(piece, 4 << 20);
        return piece;
    };
    // The true block decodes whole, with its CRC.
    const auto whole = decode(start, end);
    ASSERT_EQ(whole.outcome, BzPieceOutcome::Done);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole.output.data()), whole.output.size()),
              text.substr(0, whole.output.size()));
    std::mt19937 rng(5);
    for (int i = 0; i < 60; ++i) {
        const std::uint64_t cut = start + 200 + rng() % (end - start - 200);
        const auto cut_short = decode(start, cut);
        EXPECT_TRUE(cut_short.outcome == BzPieceOutcome::Overran || cut_short.outcome == BzPieceOutcome::Damaged)
            << "cut at bit " << cut;
        const auto mid_start = decode(cut - 120, end);
        EXPECT_NE(mid_start.outcome, BzPieceOutcome::Done) << "start at bit " << cut - 120;
        EXPECT_NE(mid_start.outcome, BzPieceOutcome::Paused) << "start at bit " << cut - 120;
    }
    // Probing the block over more than it spans finds its true end, however its input is handed over.
    BzPiece probe;
    probe.block_bits = magics[2].bit - start;
    build_block_stream(bytes, start, probe.block_bits, 1, crc, probe.input);
    for (const BzFeed feed : {BzFeed::Whole, BzFeed::ByteAtATime}) {
        const auto found = probe_block_end(probe, feed);
        ASSERT_EQ(found.kind, BzProbe::Kind::Ends);
        EXPECT_EQ(found.taken, (32 + end - start + 7) / 8);
    }
}

// Magics found by chance inside blocks, stream headers and CRCs are passed over: the stream decodes
// whole, whatever the reads.
TEST(ParallelBzip2, MagicsByChanceArePassedOver) {
    TempDir dir;
    const std::string text = test::pseudo_random(900'000, 41, true);
    const std::string tail = test::pseudo_random(150'000, 42, true);
    const auto first = pipe_through(dir, "bzip2 -1 -c", text);
    const auto packed = concat(first, pipe_through(dir, "bzip2 -2 -c", tail));
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    std::vector<BzMagic> magics;
    find_bz_magics(bytes, 0, bytes.size(), 0, magics);
    ASSERT_GE(magics.size(), 10U);
    std::vector<std::uint64_t> chance;
    std::mt19937 rng(9);
    for (std::size_t i = 0; i + 1 < magics.size(); ++i) {
        const std::uint64_t from = magics[i].bit;
        const std::uint64_t span = magics[i + 1].bit - from;
        // Two magics cannot overlap, so one found by chance starts at least 48 bits from a real one:
        // right after the CRC, ending right at the next boundary, and anywhere in between.
        for (const std::uint64_t at : {from + 80, from + span - 48, from + span - 57, from + 48 + rng() % (span - 96)})
            chance.push_back(at);
    }
    for (const std::size_t chunk : {std::size_t{777}, std::size_t{1} << 20}) {
        const auto got = drain(open_parallel_bzip2_decoder(std::make_unique<CountingReader>(packed), 3, {}, chance), chunk);
        EXPECT_FALSE(got.error) << got.error->text();
        EXPECT_TRUE(got.bytes == text + tail) << "with reads of " << chunk;
    }
}

struct BlockAt {
    std::uint64_t bit;       // where its magic starts
    std::uint64_t next_bit;  // where the magic after it starts
    std::size_t size;        // the bytes it decodes to
};

// The blocks of `packed`, in order.
std::vector<BlockAt> blocks_of(const std::vector<std::byte>& packed) {
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    std::vector<BzMagic> magics;
    find_bz_magics(bytes, 0, bytes.size(), 0, magics);
    std::vector<BlockAt> out;
    for (std::size_t i = 0; i + 1 < magics.size(); ++i) {
        if (magics[i].end_of_stream) continue;
        BzPiece piece;
        piece.block_bits = magics[i + 1].bit - magics[i].bit;
        const int level = 1;  // any level holds a block that decodes whole
        build_block_stream(bytes, magics[i].bit, piece.block_bits, level, read_bz_bits(bytes, magics[i].bit + 48, 32),
                           piece.input);
        decode_block_piece(piece, 4 << 20);
        out.push_back({magics[i].bit, magics[i + 1].bit, piece.output.size()});
    }
    return out;
}

// A stream of a level-1 block and a last block of one byte: a file one byte longer than the first
// block, found by trying sizes, since bzip2's first run-length stage decides where a block is full.
// Empty when no size gives one.
std::vector<std::byte> stream_ending_in_one_byte_block(const TempDir& dir) {
    for (std::size_t size = 99'975; size < 100'010; ++size) {
        auto packed = pipe_through(dir, "bzip2 -1 -c", test::pseudo_random(size, 51));
        const auto blocks = blocks_of(packed);
        if (blocks.size() == 2 && blocks[1].size == 1) return packed;
    }
    return {};
}

struct StreamCase {
    const char* name;
    std::vector<std::byte> packed;
};

// Blocks of one byte in every place: alone, last in a stream, between streams, in a row.
std::vector<StreamCase> streams_with_one_byte_blocks(const TempDir& dir) {
    const auto tail_block = stream_ending_in_one_byte_block(dir);
    EXPECT_FALSE(tail_block.empty()) << "no size gave a last block of one byte";
    if (tail_block.empty()) return {};
    const auto one_byte = pipe_through(dir, "bzip2 -c", "x");
    const auto text = pipe_through(dir, "bzip2 -1 -c", test::pseudo_random(300'000, 52, true));
    return {
        {"one-byte stream", one_byte},
        {"last block of one byte", tail_block},
        {"one-byte stream between streams", concat(concat(text, one_byte), text)},
        {"one-byte streams in a row", concat(concat(one_byte, one_byte), concat(text, one_byte))},
        {"one-byte block, then a stream", concat(tail_block, text)},
    };
}

// Decodes `packed` with `chance` taken as magics as well, in small and large reads, and holds the
// output to the bzip2 tool's.
void expect_decoded_as_the_tool_does(const TempDir& dir, const std::vector<std::byte>& packed,
                                     const std::vector<std::uint64_t>& chance) {
    test::write_file(dir / "case.bz2", as_chars(std::span(packed)));
    const std::string expected = test::run_ok("bzip2 -dc case.bz2", dir.path());
    for (const std::size_t chunk : {std::size_t{777}, std::size_t{1} << 20}) {
        const auto got = drain(open_parallel_bzip2_decoder(std::make_unique<CountingReader>(packed), 3, {}, chance), chunk);
        EXPECT_FALSE(got.error) << got.error->text();
        EXPECT_TRUE(got.bytes == expected) << "with reads of " << chunk;
    }
}

// A block of one byte reads on into what follows it before it gives its byte, so the end found
// for it can be wrong; when a magic by chance has sent the guess astray, the decoder must still
// place the block, never call a valid stream damaged. The output is held to the bzip2 tool's.
TEST(ParallelBzip2, OneByteBlocksAfterMagicsByChanceDecode) {
    TempDir dir;
    for (const auto& c : streams_with_one_byte_blocks(dir)) {
        SCOPED_TRACE(c.name);
        // Chance magics in and before every one-byte block: right after its header, ending right at
        // its end, and in the block before it, close to its end.
        std::vector<std::uint64_t> chance;
        const auto blocks = blocks_of(c.packed);
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].size != 1) continue;
            const BlockAt& b = blocks[i];
            chance.push_back(b.bit + 80);
            if (b.next_bit - b.bit > 130) chance.push_back(b.next_bit - 48);
            if (i > 0 && b.bit - blocks[i - 1].bit > 300) chance.push_back(b.bit - 100);
        }
        ASSERT_FALSE(chance.empty());
        expect_decoded_as_the_tool_does(dir, c.packed, chance);
    }
}

// More magics by chance than the decoder tries boundaries at, all inside a block of one byte (the
// block the quick guesses can misplace): it is then decoded alone, its end found from the decoding
// itself, and the stream comes out whole. The hook's magics may lie closer together than real
// ones can, which is what fits that many into so short a block.
TEST(ParallelBzip2, BlockPastEveryTrialIsDecodedAlone) {
    TempDir dir;
    for (const auto& c : streams_with_one_byte_blocks(dir)) {
        SCOPED_TRACE(c.name);
        // A magic at every bit of each one-byte block from just past its CRC to just before its end.
        std::vector<std::uint64_t> chance;
        for (const auto& b : blocks_of(c.packed)) {
            if (b.size != 1) continue;
            const std::size_t before = chance.size();
            for (std::uint64_t bit = b.bit + 80; bit < b.next_bit; ++bit) chance.push_back(bit);
            ASSERT_GT(chance.size() - before, 64U) << "too short a block to hold more magics than the trials";
        }
        expect_decoded_as_the_tool_does(dir, c.packed, chance);
    }
}

// Damaged or cut-short input fails as the one-thread decoder fails, and what came out before the
// failure is the start of the original.
TEST(ParallelBzip2, DamageFailsLikeTheOneThreadDecoder) {
    TempDir dir;
    const std::string text = test::pseudo_random(1'200'000, 31, true);
    const auto packed = pipe_through(dir, "bzip2 -1 -c", text);
    const auto second = pipe_through(dir, "bzip2 -1 -c", "tail");
    const auto flipped = [&](std::size_t at) {
        auto copy = packed;
        copy[at] ^= std::byte{0x10};
        return copy;
    };
    const auto cut = [&](std::size_t size) { return std::vector<std::byte>(packed.begin(), packed.begin() + size); };
    struct Case {
        const char* name;
        std::vector<std::byte> input;
    };
    std::vector<Case> cases = {
        {"nothing", {}},
        {"not bzip2", to_bytes("hello world, this is no bzip2")},
        {"header only", cut(4)},
        {"cut in the first block", cut(packed.size() / 8)},
        {"cut in the middle", cut(packed.size() / 2)},
        {"cut in the end marker", cut(packed.size() - 3)},
        {"flip in the first block", flipped(packed.size() / 10)},
        {"flip in a later block", flipped(packed.size() * 3 / 4)},
        {"flip in a block CRC", flipped(11)},
        {"flip in the stream CRC", flipped(packed.size() - 2)},
        {"junk after the stream", concat(packed, to_bytes("junk"))},
        {"second stream cut", concat(packed, std::vector<std::byte>(second.begin(), second.end() - 6))},
    };
    // Cut around every block boundary, where the data may stop inside a magic.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(packed.data()), packed.size());
    std::vector<BzMagic> magics;
    find_bz_magics(bytes, 0, bytes.size(), 0, magics);
    for (const auto& m : magics)
        for (const std::size_t at : {m.bit / 8 - 1, m.bit / 8 + 1, m.bit / 8 + 3, m.bit / 8 + 7})
            if (at < packed.size()) cases.push_back({"cut at a boundary", cut(at)});
    for (const auto& c : cases) {
        const auto ours = parallel(c.input);
        const auto reference = sequential(c.input);
        ASSERT_TRUE(reference.error) << c.name;
        ASSERT_TRUE(ours.error) << c.name << " decoded without a failure";
        EXPECT_EQ(ours.error->kind(), reference.error->kind()) << c.name << ": " << ours.error->text() << " / "
                                                               << reference.error->text();
        EXPECT_TRUE(text.starts_with(ours.bytes.substr(0, std::min(ours.bytes.size(), text.size()))))
            << c.name << ": wrong bytes before the failure";
    }
}

}  // namespace
}  // namespace ravelbox
