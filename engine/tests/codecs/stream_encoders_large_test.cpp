// The stream writers over several MiB at every level, and the multi-threaded xz and zstd writers
// over inputs long enough to be cut into several blocks.
#include <gtest/gtest.h>

#include "codecs/decoder_test_util.h"
#include "codecs/stream_coder_table.h"

namespace ravelbox::test {
namespace {

class StreamEncoderLargeRoundTrip : public ::testing::TestWithParam<const Coder*> {};

TEST_P(StreamEncoderLargeRoundTrip, SeveralMebibytesAtEveryLevel) {
    const Coder& coder = *GetParam();
    const std::string data = mixed_data(5 * 1'048'576 + 12'345, 23);
    TempDir dir;
    for (const auto level : kLevels) {
        SCOPED_TRACE(static_cast<int>(level));
        const auto packed = encode(coder, level, data);
        write_file(dir / "packed", as_chars(packed));
        run_ok(std::string(coder.decode_command) + " packed > unpacked", dir.path());
        EXPECT_TRUE(read_file(dir / "unpacked") == data);
        auto decoded = decode_all(coder.compression, packed);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_TRUE(*decoded == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Coders, StreamEncoderLargeRoundTrip,
                         ::testing::ValuesIn([] {
                             std::vector<const Coder*> v;
                             for (const auto& c : kCoders) v.push_back(&c);
                             return v;
                         }()),
                         [](const auto& info) { return std::string(info.param->name); });

// Two threads cut the stream into blocks of the preset's dictionary, as xz does when told that
// block size.
TEST(XzEncoderThreads, BlocksOfTheDictionarySize) {
    const std::string data = mixed_data(9 * 1'048'576 + 7, 31);
    VectorWriter out;
    auto encoder = xz_encoder_with_threads(out, CompressLevel::Fast, 2);
    ASSERT_TRUE(encoder);
    ASSERT_TRUE((*encoder)->write(as_bytes(data)));
    ASSERT_TRUE((*encoder)->finish());
    TempDir dir;
    const auto expected = pipe_through(dir, "cat | xz -3 -T2 --block-size=4MiB --check=crc64 -c", data);
    EXPECT_EQ(out.bytes, expected);
    write_file(dir / "x.xz", as_chars(out.bytes));
    EXPECT_NE(run_ok("xz --robot -l x.xz", dir.path()).find("file\t1\t3\t"), std::string::npos);
}

}  // namespace
}  // namespace ravelbox::test
