// LZX streams written bit by bit in the test, decoded frame by frame.
#include <gtest/gtest.h>

#include "codecs/lzx_decoder.h"
#include "support/cab_craft.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

using test::LzxWriter;

std::span<const std::byte> bytes_of(const std::string& s) { return as_bytes(s); }

std::string text_of(const std::vector<std::byte>& v) { return std::string(as_chars(v)); }

// Decodes each frame; gives the output, or the first failure's text.
struct Frame {
    std::string input;
    std::size_t size;
};
std::string decode(std::uint32_t window_bits, const std::vector<Frame>& frames, std::string* failure = nullptr) {
    LzxDecoder decoder(window_bits);
    std::string out;
    std::vector<std::byte> block;
    for (const Frame& f : frames) {
        auto r = decoder.decode_frame(bytes_of(f.input), f.size, block);
        if (!r) {
            if (failure != nullptr) *failure = r.error().text();
            return out;
        }
        out += text_of(block);
    }
    return out;
}

TEST(LzxDecoder, UncompressedBlockAcrossFrames) {
    const std::string data = test::pseudo_random(40'001, 3);
    LzxWriter w;
    w.header(false);
    w.uncompressed_block(data);
    w.bits(0, 3);  // what follows the odd block's padding is read as the next block: type 0
    const std::string s = w.finish();
    // 4 bytes of block header and padding, 12 of repeated offsets, then the data.
    const std::size_t first = 16 + 32'768;
    std::string failure;
    EXPECT_EQ(decode(15, {{s.substr(0, first), 32'768}, {s.substr(first), data.size() - 32'768}}, &failure), data)
        << failure;
}

// A reference model of the matches the writer emits: copy `length` bytes from `offset` back.
void copy_match(std::string& out, std::size_t offset, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) out.push_back(offset > out.size() ? '\0' : out[out.size() - offset]);
}

TEST(LzxDecoder, MatchesReachIntoEarlierFramesAndRepeatOffsets) {
    const std::string first = test::pseudo_random(32'768, 5);
    LzxWriter w;
    w.header(false);
    w.uncompressed_block(first);
    const std::string frame1 = w.finish();

    std::string expected = first;
    LzxWriter v;
    const std::uint32_t main_symbols = 256 + 8 * 32;  // a 64 KiB window has 32 slots
    const std::uint32_t size = 1 + 100 + 10 + 200 + 1 + 3;
    v.verbatim_block(size, main_symbols);
    v.literal('x');
    expected += 'x';
    v.match(30, 100, 32'770 - 32'768, 14);  // offset 32768: the first frame's start
    copy_match(expected, 32'768, 100);
    v.match(0, 10);  // the same offset again
    copy_match(expected, 32'768, 10);
    v.match(3, 200);  // offset 1: a run of the last byte, through the length tree
    copy_match(expected, 1, 200);
    v.literal('y');
    expected += 'y';
    v.match(4, 3, 1, 1);  // slot 4, footer 1: offset 3
    copy_match(expected, 3, 3);
    std::string failure;
    EXPECT_EQ(decode(16, {{frame1, 32'768}, {v.finish(), size}}, &failure), expected) << failure;
}

TEST(LzxDecoder, AlignedOffsetBlock) {
    const std::string first = test::pseudo_random(64, 9);
    LzxWriter w;
    w.header(false);
    w.uncompressed_block(first);
    std::string expected = first;
    w.aligned_block(4 + 3 + 2 + 5, 256 + 8 * 30);
    w.aligned_match(8, 4, 0, 0, 5);  // slot 8 (base 16, 3 extra bits): offset 16 + 5 - 2
    copy_match(expected, 19, 4);
    w.aligned_match(10, 3, 1, 1, 2);  // slot 10 (base 32, 4 extra bits): offset 32 + 8 + 2 - 2
    copy_match(expected, 40, 3);
    w.match(4, 2, 1, 1);  // slot 4 has 1 extra bit, read as it is even here: offset 3
    copy_match(expected, 3, 2);
    w.match(1, 5);  // R1, the offset before last: 40
    copy_match(expected, 40, 5);
    std::string failure;
    EXPECT_EQ(decode(15, {{w.finish(), expected.size()}}, &failure), expected) << failure;
}

// Every window size has its own number of position slots, which sizes the main tree: a wrong
// count would misread every tree after it.
TEST(LzxDecoder, EachWindowReadsItsMainTree) {
    const std::pair<std::uint32_t, std::uint32_t> windows[] = {{15, 30}, {16, 32}, {17, 34}, {18, 36},
                                                                {19, 38}, {20, 42}, {21, 50}, {22, 66},
                                                                {23, 98}, {24, 162}, {25, 290}};
    for (const auto& [bits, slots] : windows) {
        SCOPED_TRACE(bits);
        LzxWriter w;
        w.header(false);
        w.verbatim_block(6, 256 + 8 * slots);
        w.literal('a');
        w.literal('b');
        w.match(5, 4, 1, 1);  // slot 5 (base 6), footer 1: offset 5, which starts before the first byte
        std::string expected = "ab";
        copy_match(expected, 5, 4);
        std::string failure;
        EXPECT_EQ(decode(bits, {{w.finish(), 6}}, &failure), expected) << failure;
    }
}

TEST(LzxDecoder, TranslatesCallsInsideTheFrame) {
    const std::string le = [] {
        std::string s = "A";
        for (const std::uint32_t target : {0x20U, 0xFFFFFFFEU, 1000U, 0xFFFFFFF0U, 1U}) {
            s += '\xE8';
            test::put_le(s, target, 4);
        }
        return s + "ZZZZ";
    }();
    ASSERT_EQ(le.size(), 30U);
    LzxWriter w;
    w.header(true, 1000);
    w.uncompressed_block(le);
    std::string expected = "A";
    // At 1: 32 - 1. At 6: -2 + 1000. At 11: 1000 is not below the size. At 16: -16 + 1000.
    // At 21: within the last 10 bytes, left alone.
    for (const std::uint32_t target : {31U, 998U, 1000U, 984U, 1U}) {
        expected += '\xE8';
        test::put_le(expected, target, 4);
    }
    expected += "ZZZZ";
    std::string failure;
    EXPECT_EQ(decode(15, {{w.finish(), 30}}, &failure), expected) << failure;
}

TEST(LzxDecoder, DamagedStreamsFailCleanly) {
    struct Case {
        const char* name;
        std::string input;
        std::size_t size;
        const char* failure;
    };
    const auto stream = [](auto&& write) {
        LzxWriter w;
        w.header(false);
        write(w);
        return w.finish();
    };
    const std::string short_raw = stream([](LzxWriter& w) { w.uncompressed_block(std::string(100, 'q')); });
    const Case cases[] = {
        {"block type 0", stream([](LzxWriter& w) { w.bits(0, 3), w.bits(10, 24); }), 10, "bad block type"},
        {"block type 5", stream([](LzxWriter& w) { w.bits(5, 3), w.bits(10, 24); }), 10, "bad block type"},
        {"frame too large", short_raw, 40'000, "frame larger than 32 KiB"},
        {"raw bytes cut short", short_raw.substr(0, 60), 100, "uncompressed block cut short"},
        {"offset beyond the window", stream([](LzxWriter& w) {
             w.uncompressed_block("ab", 40'000);
             w.verbatim_block(3, 256 + 8 * 30);
             w.match(0, 3);
         }),
         5, "match offset outside the window"},
        {"match past its block", stream([](LzxWriter& w) {
             w.verbatim_block(3, 256 + 8 * 30);
             w.literal('a');
             w.match(3, 5);
         }),
         3, "match runs past the end of its block"},
        {"data ends early", stream([](LzxWriter& w) {
             w.verbatim_block(3000, 256 + 8 * 30);
             w.literal('a');
         }),
         3000, "compressed data ends early"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string failure;
        decode(15, {{c.input, c.size}}, &failure);
        EXPECT_EQ(failure, c.failure);
    }
}

TEST(LzxDecoder, StaysFailedAfterDamage) {
    LzxDecoder decoder(15);
    std::vector<std::byte> out;
    LzxWriter bad;
    bad.header(false);
    bad.bits(0, 3);
    ASSERT_FALSE(decoder.decode_frame(bytes_of(bad.finish()), 10, out));
    LzxWriter good;
    good.uncompressed_block("fine");
    auto again = decoder.decode_frame(bytes_of(good.finish()), 4, out);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), IoKind::InvalidData);
}

}  // namespace
}  // namespace ravelbox
