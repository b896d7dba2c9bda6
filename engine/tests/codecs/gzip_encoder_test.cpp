/*
 * Checks the gzip writer from its header bytes to its behaviour on threads, using both the gzip
 * program and the engine's own decoder as judges. Most tests go through gzip_of, which feeds an
 * encoder in chunks, finishes it and returns the collected bytes, so a single-threaded run can
 * serve as the reference for runs with more threads or other chunk sizes. The last tests drive
 * ParallelDeflate directly and inflate its raw output with zlib.
 */
#include "codecs/gzip_encoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include "codecs/decoder_test_util.h"
#include "codecs/encoder_test_util.h"
#include "codecs/parallel_deflate.h"

namespace ravelbox::test {
namespace {

// Empty input makes no write call at all, so finish alone has to produce a complete member. The
// chunk must not be zero, or the loop would never advance.
std::vector<std::byte> gzip_of(std::string_view data, CompressLevel level, unsigned threads,
                               std::optional<std::string> name = std::nullopt, std::size_t chunk = 262'144) {
    VectorWriter out;
    auto encoder = gzip_encoder_with_threads(out, level, threads, std::move(name));
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        EXPECT_TRUE(encoder->write(as_bytes(data.substr(at, chunk))));
    }
    EXPECT_TRUE(encoder->finish());
    return out.bytes;
}

std::vector<std::byte> bytes_of(std::initializer_list<int> values) {
    std::vector<std::byte> out;
    for (int v : values) out.push_back(static_cast<std::byte>(v));
    return out;
}

// Compares only the start of the output: ten fixed bytes, then the name and its closing zero if
// there is one. The fourth byte is 8 when a name follows, the next four are the time and stay
// zero, and the ninth is 2 for Best.
TEST(GzipHeader, CarriesNameLevelFlagAndNoTime) {
    struct Case {
        const char* name;
        CompressLevel level;
        std::optional<std::string> file_name;
        std::vector<std::byte> expected;
    };
    // Only the last path component is stored, and a zero byte inside a name is dropped because it
    // would end the field early: x, 0, y is written as x, y, 0. That row passes the length 3
    // explicitly, since a plain literal would stop at the zero.
    const Case cases[] = {
        {"tar_gz_normal", CompressLevel::Normal, std::nullopt,
         bytes_of({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF})},
        {"best_marks_xfl", CompressLevel::Best, std::nullopt, bytes_of({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 2, 0xFF})},
        {"store_is_level_2", CompressLevel::Store, std::nullopt,
         bytes_of({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0xFF})},
        {"gz_name", CompressLevel::Fast, "notes.txt",
         bytes_of({0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0xFF, 'n', 'o', 't', 'e', 's', '.', 't', 'x', 't', 0})},
        {"base_name_only", CompressLevel::Best, "dir/sub/a.b",
         bytes_of({0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 2, 0xFF, 'a', '.', 'b', 0})},
        {"nul_dropped", CompressLevel::Normal, std::string("x\0y", 3),
         bytes_of({0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0xFF, 'x', 'y', 0})},
        {"utf8_kept", CompressLevel::Normal, "\xC3\xA9",
         bytes_of({0x1F, 0x8B, 8, 8, 0, 0, 0, 0, 0, 0xFF, 0xC3, 0xA9, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = gzip_of("hello", c.level, 1, c.file_name);
        // Has to stop the test here, as the range built below would run past the end of a shorter
        // output.
        ASSERT_GE(out.size(), c.expected.size());
        EXPECT_EQ(std::vector<std::byte>(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.expected.size())),
                  c.expected);
    }
}

TEST(GzipHeader, NameIsWhatGzipReports) {
    TempDir dir;
    const auto out = gzip_of("text\n", CompressLevel::Normal, 1, "some/dir/notes.txt");
    write_file(dir / "x.gz", as_chars(out));
    // With -N gzip lists the stored name; without it the name would come from x.gz and be just x.
    EXPECT_NE(run_ok("gzip -lN x.gz", dir.path()).find("notes.txt"), std::string::npos);
}

class GzipRoundTrip : public ::testing::TestWithParam<InputCase> {};

// Every level, 1 and 8 threads: the bytes are the same, gzip accepts them, and both gzip and the
// engine's own decoder give the input back.
TEST_P(GzipRoundTrip, EveryLevelThroughGzipAndTheEngine) {
    const std::string data = mixed_data(GetParam().size, 11);
    TempDir dir;
    for (const auto level : {CompressLevel::Store, CompressLevel::Fast, CompressLevel::Normal, CompressLevel::Best}) {
        SCOPED_TRACE(static_cast<int>(level));
        const auto one = gzip_of(data, level, 1);
        // Odd chunk sizes: the cutting into blocks must not depend on how the input arrives.
        const auto eight = gzip_of(data, level, 8, std::nullopt, 77'777);
        // Once both outputs are equal, the checks below on the single-threaded one hold for eight
        // threads too.
        EXPECT_EQ(one, eight);

        write_file(dir / "x.gz", as_chars(one));
        run_ok("gzip -t x.gz", dir.path());
        run_ok("gzip -dc x.gz > x.out", dir.path());
        EXPECT_TRUE(read_file(dir / "x.out") == data);
        auto decoded = decode_all(StreamCompression::Gzip, one);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_TRUE(*decoded == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, GzipRoundTrip, ::testing::ValuesIn(kInputCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GzipEncoder, ThreadCountNeverChangesTheBytes) {
    // Nine whole blocks and a short tenth give even eight threads more blocks than workers, so
    // finished blocks have to be put back in input order.
    const std::string data = mixed_data(9 * kDeflateBlockSize + 4321, 5);
    const auto reference = gzip_of(data, CompressLevel::Normal, 1);
    for (const unsigned threads : {2u, 3u, 8u}) {
        EXPECT_EQ(gzip_of(data, CompressLevel::Normal, threads, std::nullopt, 1'000'003), reference) << threads;
    }
}

TEST(GzipEncoder, OutputFailureIsReported) {
    const std::string data = mixed_data(4 * kDeflateBlockSize, 3);
    for (const unsigned threads : {1u, 4u}) {
        // The room runs out well before the end: with seed 3, the incompressible pieces for parts
        // 4 and 7 alone come to 81,676 + 105,433 bytes.
        FullWriter out(100'000, IoError::from_errno(ENOSPC));
        auto encoder = gzip_encoder_with_threads(out, CompressLevel::Fast, threads, std::nullopt);
        auto r = encoder->write(as_bytes(data));
        // The failure may surface in write or only in finish, so finish is called only if write
        // succeeded and either result is accepted.
        if (r) r = encoder->finish();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), IoKind::StorageFull);
    }
}

// Destroying an encoder without finish must return even with blocks still in work; a hang here is
// the failure. The writer is declared first so that it outlives the encoder.
TEST(GzipEncoder, DroppedUnfinishedStopsItsWorkers) {
    const std::string data = mixed_data(12 * kDeflateBlockSize, 9);
    VectorWriter out;
    auto encoder = gzip_encoder_with_threads(out, CompressLevel::Best, 8, std::nullopt);
    ASSERT_TRUE(encoder->write(as_bytes(data)));
    encoder.reset();
    SUCCEED();
}

TEST(ParallelDeflate, GivesRawDeflateCrcAndSizes) {
    const std::string data = mixed_data(3 * kDeflateBlockSize + 99, 21);
    VectorWriter out;
    ParallelDeflate deflate(out, 6, 4);
    ASSERT_TRUE(deflate.write(as_bytes(data)));
    ASSERT_TRUE(deflate.finish());
    EXPECT_EQ(deflate.bytes_in(), data.size());
    EXPECT_EQ(deflate.bytes_out(), out.bytes.size());
    EXPECT_EQ(deflate.crc32(),
              ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));

    // Negative window bits make zlib expect raw deflate, with no header or checksum around it.
    z_stream z{};
    ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
    // The spare byte lets output that is one byte too long show up in total_out.
    std::string back(data.size() + 1, '\0');
    z.next_in = reinterpret_cast<Bytef*>(out.bytes.data());
    z.avail_in = static_cast<uInt>(out.bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(back.data());
    z.avail_out = static_cast<uInt>(back.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    // No input may be left over: the separately compressed blocks must join into one stream that
    // ends exactly at the last byte.
    EXPECT_EQ(z.avail_in, 0u);
    back.resize(z.total_out);
    inflateEnd(&z);
    EXPECT_TRUE(back == data);
}

TEST(ParallelDeflate, ThreadsFollowTheInputSize) {
    EXPECT_EQ(deflate_threads(0), 1u);
    EXPECT_EQ(deflate_threads(5 * kDeflateBlockSize), 1u);
    // The bound follows the host, so a machine with one processor may still answer 1.
    EXPECT_GE(deflate_threads(std::uint64_t{1} << 30), std::min(2u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace ravelbox::test
