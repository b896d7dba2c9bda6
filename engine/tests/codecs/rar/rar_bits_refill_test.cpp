// The RAR bit reader against a plain bit-by-bit reading, over reads of every width and input that
// arrives in pieces of every size, so both its eight-byte and its byte-by-byte loading are met.
#include <gtest/gtest.h>

#include <string>

#include "codecs/rar/rar_bits.h"
#include "support/piece_reader.h"
#include "support/test_support.h"

namespace ravelbox::rar {
namespace {

TEST(RarBitsRefill, AgreesWithReadingBitByBit) {
    const std::string data = ravelbox::test::pseudo_random(4000, 7);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{9}, std::size_t{64 * 1024}}) {
        ravelbox::test::PieceReader in(data, std::nullopt, ravelbox::test::Pieces{.largest = piece, .uneven = true});
        RarBits bits;
        bits.reset(&in);
        std::uint64_t at = 0;
        for (unsigned step = 0; at + 32 <= data.size() * 8; ++step) {
            const unsigned n = 1 + step * 7 % 32;
            std::uint32_t want = 0;
            for (unsigned i = 0; i < n; ++i, ++at)
                want = want << 1 | ((static_cast<std::uint8_t>(data[at / 8]) >> (7 - at % 8)) & 1);
            ASSERT_EQ(bits.read(n), want) << "piece " << piece << " at bit " << at;
        }
        EXPECT_EQ(bits.overrun_bits(), 0u);
    }
}

}  // namespace
}  // namespace ravelbox::rar
