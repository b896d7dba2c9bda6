// The pieces every RAR decoder stands on: the bit order, the window's matches, the Huffman codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/canonical_huffman.h"
#include "codecs/rar/rar_bits.h"
#include "codecs/rar/rar_window.h"
#include "support/piece_reader.h"

namespace ravelbox::rar {
namespace {

using test::PieceReader;
using test::Pieces;

TEST(RarBits, ReadsMostSignificantBitFirstAcrossShortReads) {
    // 0xA5 0x0F 0xF0: 1010 0101 0000 1111 1111 0000
    PieceReader in(std::string("\xA5\x0F\xF0", 3), std::nullopt, Pieces{.largest = 1, .interrupts = true});
    RarBits bits;
    bits.reset(&in);
    EXPECT_EQ(bits.read(1), 1u);
    EXPECT_EQ(bits.read(3), 0b010u);
    EXPECT_EQ(bits.peek(8), 0x50u);
    EXPECT_EQ(bits.read(12), 0x50Fu);
    bits.align_to_byte();
    EXPECT_EQ(bits.bit_position(), 16u);
    EXPECT_EQ(bits.read(8), 0xF0u);
    EXPECT_EQ(bits.overrun_bits(), 0u);
    EXPECT_EQ(bits.read(5), 0u);
    EXPECT_EQ(bits.overrun_bits(), 5u);
    EXPECT_FALSE(bits.error().has_value());
}

TEST(RarBits, KeepsTheInputsFailureAndGivesZerosAfterIt) {
    PieceReader in(std::string("\xFF", 1), IoError::cancelled());
    RarBits bits;
    bits.reset(&in);
    EXPECT_EQ(bits.read(8), 0xFFu);
    EXPECT_EQ(bits.read(16), 0u);
    ASSERT_TRUE(bits.error().has_value());
    EXPECT_EQ(bits.error()->text(), "cancelled");
}

TEST(RarWindow, CopiesOverlappingMatchesAndReadsZerosBeforeTheStart) {
    RarWindow window;
    ASSERT_TRUE(window.allocate(1));
    EXPECT_EQ(window.size(), 256u * 1024);
    window.put(std::byte{'a'});
    window.put(std::byte{'b'});
    window.copy(2, 5);   // overlapping: abababa
    window.copy(10, 3);  // 10 back from position 7 lies before the first byte: zeros
    std::vector<std::byte> out(window.written());
    window.read(0, out);
    const std::string got(reinterpret_cast<const char*>(out.data()), out.size());
    EXPECT_EQ(got, std::string("abababa\0\0\0", 10));
}

TEST(RarWindow, MatchesAndReadsWrapAroundTheEnd) {
    RarWindow window;
    ASSERT_TRUE(window.allocate(1));
    const std::uint64_t size = window.size();
    for (std::uint64_t i = 0; i < size - 3; ++i) window.put(std::byte{0});
    for (char c : std::string("xyz")) window.put(static_cast<std::byte>(c));
    window.copy(3, 6);  // source and destination both wrap
    std::vector<std::byte> out(9);
    window.read(size - 3, out);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), out.size()), "xyzxyzxyz");
    window.clear();
    window.copy(1, 2);  // a cleared window reads zeros before its new start
    window.read(0, std::span(out).first(2));
    EXPECT_EQ(out[0], std::byte{0});
    EXPECT_EQ(out[1], std::byte{0});
}

TEST(RarWindow, MatchesOfEveryShortDistanceCopyAsByteByByteAndStopAtTheirEnd) {
    // Every distance up to 40 with lengths around the sizes copied in pieces, in a full window:
    // the match must equal a byte-by-byte copy, and the bytes just after it (still the window's
    // oldest, which a match of the window's whole reach reads) stay as they were.
    RarWindow window;
    ASSERT_TRUE(window.allocate(1));
    const std::uint64_t size = window.size();
    auto filler = [](std::uint64_t i) { return static_cast<std::byte>((i * 131 + i / 7 + (i >> 9)) & 0xFF); };
    std::vector<std::byte> model(size);
    for (std::uint64_t distance = 1; distance <= 40; ++distance) {
        for (const std::uint32_t length : {2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 33u, 64u, 65u, 100u, 300u}) {
            SCOPED_TRACE(testing::Message() << "distance " << distance << ", length " << length);
            window.clear();
            const std::uint64_t start = size + 1000 + distance;  // the match begins here
            for (std::uint64_t i = 0; i < start; ++i) {
                window.put(filler(i));
                model[i & (size - 1)] = filler(i);
            }
            window.copy(distance, length);
            for (std::uint64_t i = start; i < start + length; ++i) model[i & (size - 1)] = model[(i - distance) & (size - 1)];
            // From 64 bytes before the match to 64 after it, the last of them the window's oldest.
            const std::uint64_t from = start - 64;
            std::vector<std::byte> got(64 + length + 64);
            const std::uint64_t oldest = window.written() - size;
            std::vector<std::byte> after(64);
            window.read(from, std::span(got).first(64 + length));
            window.read(oldest, after);
            std::copy(after.begin(), after.end(), got.begin() + 64 + length);
            bool same = true;
            for (std::size_t k = 0; k < got.size(); ++k) same = same && got[k] == model[(from + k) & (size - 1)];
            EXPECT_TRUE(same);
        }
    }
}

TEST(CanonicalHuffman, DecodesCodesByLengthThenSymbolAndRefusesOversubscribedLengths) {
    // Lengths 2,1,3,3 give the codes 10, 0, 110, 111.
    const std::vector<std::uint8_t> lengths{2, 1, 3, 3};
    CanonicalHuffman code;
    ASSERT_TRUE(code.build(lengths));
    PieceReader in(std::string("\x5B\x80", 2), std::nullopt);  // 0 10 110 111 1(0...)
    RarBits bits;
    bits.reset(&in);
    EXPECT_EQ(code.decode(bits), 1);
    EXPECT_EQ(code.decode(bits), 0);
    EXPECT_EQ(code.decode(bits), 2);
    EXPECT_EQ(code.decode(bits), 3);
    const std::vector<std::uint8_t> oversubscribed{1, 1, 1};
    EXPECT_FALSE(code.build(oversubscribed));
}

}  // namespace
}  // namespace ravelbox::rar
