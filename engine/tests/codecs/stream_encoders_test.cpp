// The xz, zstd, bzip2, lz4 and brotli writers: every level over a table of inputs, read back by the
// independent command-line tool and by the engine's own decoder.
#include <gtest/gtest.h>

#include <functional>

#include "codecs/decoder_test_util.h"
#include "codecs/encoder_test_util.h"
#include "codecs/lz4_encoder.h"
#include "codecs/xz_encoder.h"
#include "codecs/zstd_encoder.h"
#include "compress/levels.h"

namespace ravelbox::test {
namespace {

using Factory = std::function<Result<std::unique_ptr<StreamEncoder>>(Writer&, CompressLevel)>;

struct Coder {
    const char* name;
    StreamCompression compression;
    const char* decode_command;
    Factory make;
};

const Coder kCoders[] = {
    {"xz", StreamCompression::Xz, "xz -dc", [](Writer& w, CompressLevel l) { return xz_encoder(w, l, 0); }},
    {"xz_two_threads", StreamCompression::Xz, "xz -dc",
     [](Writer& w, CompressLevel l) { return xz_encoder_with_threads(w, l, 2); }},
    {"zstd", StreamCompression::Zstd, "zstd -dc", [](Writer& w, CompressLevel l) { return zstd_encoder(w, l, 0); }},
    {"zstd_four_workers", StreamCompression::Zstd, "zstd -dc",
     [](Writer& w, CompressLevel l) { return zstd_encoder_with_threads(w, l, 4); }},
    {"bzip2", StreamCompression::Bzip2, "bzip2 -dc", [](Writer& w, CompressLevel l) { return bzip2_encoder(w, l); }},
    {"lz4", StreamCompression::Lz4, "lz4 -dc", [](Writer& w, CompressLevel) { return lz4_frame_encoder(w); }},
    {"brotli", StreamCompression::Brotli, "brotli -dc",
     [](Writer& w, CompressLevel l) -> Result<std::unique_ptr<StreamEncoder>> {
         return brotli_writer(w, level_settings(l).brotli_quality);
     }},
};

std::vector<std::byte> encode(const Coder& coder, CompressLevel level, std::string_view data,
                              std::size_t chunk = 262'144) {
    VectorWriter out;
    auto encoder = coder.make(out, level);
    EXPECT_TRUE(encoder) << (encoder ? "" : error_message(encoder.error()));
    if (!encoder) return {};
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        auto r = (*encoder)->write(as_bytes(data.substr(at, chunk)));
        EXPECT_TRUE(r) << (r ? "" : r.error().text());
    }
    auto r = (*encoder)->finish();
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    return out.bytes;
}

struct RoundTripCase {
    const Coder* coder;
    InputCase input;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.coder->name << "/" << c.input.name; }

std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> cases;
    for (const auto& coder : kCoders) {
        for (const auto& input : kInputCases) cases.push_back({&coder, input});
    }
    return cases;
}

class StreamEncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(StreamEncoderRoundTrip, EveryLevelThroughTheToolAndTheEngine) {
    const auto& [coder, input] = GetParam();
    const std::string data = mixed_data(input.size, 17);
    TempDir dir;
    for (const auto level : {CompressLevel::Store, CompressLevel::Fast, CompressLevel::Normal, CompressLevel::Best}) {
        SCOPED_TRACE(static_cast<int>(level));
        const auto packed = encode(*coder, level, data);
        write_file(dir / "packed", as_chars(packed));
        run_ok(std::string(coder->decode_command) + " packed > unpacked", dir.path());
        EXPECT_TRUE(read_file(dir / "unpacked") == data);
        auto decoded = decode_all(coder->compression, packed);
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_TRUE(*decoded == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Coders, StreamEncoderRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) {
                             return std::string(info.param.coder->name) + "_" + info.param.input.name;
                         });

}  // namespace
}  // namespace ravelbox::test
