// gzip members one after another, with the packed bytes arriving in pieces of every size: each
// member's trailer may start inside the bytes the inflater already read past its stream's end.
#include <gtest/gtest.h>

#include "codecs/decoder_test_util.h"

namespace ravelbox::test {
namespace {

TEST(GzipMembers, ReadAsOneWhateverPiecesTheBytesComeIn) {
    TempDir dir;
    const std::string parts[] = {pseudo_random(70'000, 31, true), "", "x", pseudo_random(5'000, 32),
                                 pseudo_random(40'000, 33, true)};
    std::vector<std::byte> packed;
    std::string whole;
    for (const std::string& part : parts) {
        for (const char* level : {"-1", "-9"}) {
            const auto member = pipe_through(dir, std::string("gzip -c ") + level, part);
            packed.insert(packed.end(), member.begin(), member.end());
            whole += part;
        }
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{8},
                              std::size_t{9}, std::size_t{4093}, SIZE_MAX}) {
        for (std::size_t read : {std::size_t{1}, std::size_t{5000}, std::size_t{1} << 20}) {
            if (piece == 1 && read == 1) continue;  // the slowest pairing adds nothing the others miss
            auto decoder = open_decoder(StreamCompression::Gzip, std::make_unique<CountingReader>(packed, piece));
            ASSERT_TRUE(decoder);
            std::string out;
            std::vector<std::byte> buf(read);
            IoResult<std::size_t> n = std::size_t{0};
            while ((n = (*decoder)->read(buf)) && *n > 0) out.append(as_chars(std::span(buf).first(*n)));
            ASSERT_TRUE(n) << "piece " << piece << " read " << read << ": " << n.error().text();
            EXPECT_TRUE(out == whole) << "piece " << piece << " read " << read << " gave " << out.size();
        }
    }
}

// A member whose checksum or length does not match fails, wherever its trailer was cut.
TEST(GzipMembers, ATrailerThatDoesNotMatchFails) {
    TempDir dir;
    const auto good = pipe_through(dir, "gzip -c", pseudo_random(20'000, 41, true));
    for (std::size_t from_end : {std::size_t{1}, std::size_t{5}, std::size_t{8}}) {
        auto bad = good;
        bad[bad.size() - from_end] ^= std::byte{0x01};
        auto packed = good;
        packed.insert(packed.end(), bad.begin(), bad.end());
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, SIZE_MAX}) {
            auto decoder = open_decoder(StreamCompression::Gzip, std::make_unique<CountingReader>(packed, piece));
            ASSERT_TRUE(decoder);
            std::vector<std::byte> buf(4096);
            IoResult<std::size_t> n = std::size_t{0};
            while ((n = (*decoder)->read(buf)) && *n > 0) {
            }
            ASSERT_FALSE(n) << "byte " << from_end << " from the end, piece " << piece;
            EXPECT_EQ(n.error().text(), "corrupt gzip stream does not have a matching checksum");
        }
    }
}

}  // namespace
}  // namespace ravelbox::test
