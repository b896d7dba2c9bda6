// The deflate64 decoder: its plain-deflate mode against zlib's own output (stored, fixed and
// dynamic blocks, every level, reads of every size), and its 64 KiB mode against 7-Zip's.
#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/deflate64_decoder.h"
#include "formats/zip/zip_reader.h"
#include "codecs/decoder_test_util.h"
#include "support/test_support.h"
#include "common/source.h"

namespace ravelbox {
namespace {

// Reads the decoder out in reads of `chunk` bytes.
IoResult<std::string> decode(std::vector<std::byte> packed, DeflateVariant variant, std::size_t chunk) {
    auto decoder = make_deflate64_decoder(make_memory_source(std::move(packed)), variant);
    std::string out;
    std::vector<std::byte> buf(chunk);
    for (;;) {
        auto n = decoder->read(buf);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return out;
        out.append(as_chars(std::span(buf).first(*n)));
    }
}

TEST(Deflate64Decoder, PlainDeflateMatchesZlib) {
    const std::string inputs[] = {"", "a", test::pseudo_random(100, 1, true), test::pseudo_random(300000, 2, true),
                                  test::pseudo_random(70000, 3, false), std::string(100000, 'z')};
    for (const auto& input : inputs) {
        for (int level : {0, 1, 6, 9}) {
            for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{65536}}) {
                if (chunk == 1 && input.size() > 100000) continue;
                auto out = decode(test::zlib_deflate(input, level), DeflateVariant::Deflate, chunk);
                ASSERT_TRUE(out) << out.error().text();
                EXPECT_TRUE(*out == input) << input.size() << " level " << level << " chunk " << chunk;
            }
        }
    }
}

TEST(Deflate64Decoder, CutOrDamagedStreamsFailAsInvalidData) {
    const auto packed = test::zlib_deflate(test::pseudo_random(50000, 4, true), 6);
    auto cut = decode(std::vector<std::byte>(packed.begin(), packed.begin() + 1000), DeflateVariant::Deflate, 4096);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), IoKind::InvalidData);
    // Block type 3 does not exist.
    auto bad = decode({std::byte{0x07}, std::byte{0}}, DeflateVariant::Deflate64, 4096);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind(), IoKind::InvalidData);
}

// 7-Zip's deflate64 of data whose repeats lie 40 to 64 KiB apart and run longer than 258 bytes,
// so the long distance codes and the 16-bit length code are used.
TEST(Deflate64Decoder, ReadsSevenZipDeflate64) {
    test::TempDir dir;
    const std::string block = test::pseudo_random(45000, 5, false);
    const std::string data = block + test::pseudo_random(15000, 6, true) + block + block + std::string(70000, 'q') + block;
    test::write_file(dir / "far.bin", data);
    test::run_ok("7zz a -tzip -mm=Deflate64 -mx=9 d.zip far.bin >/dev/null", dir.path());
    auto reader = open_zip(*discover_volumes(dir / "d.zip"));
    ASSERT_TRUE(reader);
    const auto& rec = reader->entries()[0];
    ASSERT_EQ(rec.method, 9);
    EXPECT_LT(rec.compressed_size, data.size() / 2);
    const auto bytes = test::read_bytes(dir / "d.zip");
    const auto start = static_cast<std::ptrdiff_t>(rec.local_header_offset + 30 + rec.name.size());
    std::vector<std::byte> packed(bytes.begin() + start, bytes.begin() + start + static_cast<std::ptrdiff_t>(rec.compressed_size));
    auto out = decode(packed, DeflateVariant::Deflate64, 65536);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(*out == data);
}

}  // namespace
}  // namespace ravelbox
