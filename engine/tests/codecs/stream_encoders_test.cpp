// The xz, zstd, bzip2, lz4 and brotli writers: every level over a table of inputs, read back by the
// independent command-line tool and by the engine's own decoder; their settings shown by the bytes
// the tools make with the same settings.
#include <gtest/gtest.h>

#include "codecs/decoder_test_util.h"
#include "codecs/stream_coder_table.h"
#include "formats/sevenz/sevenz_write_error.h"

namespace ravelbox::test {
namespace {

// The coder is held by pointer into kCoders, which lives for the whole program, so GoogleTest can
// copy and keep cases freely.
struct RoundTripCase {
    const Coder* coder;
    InputCase input;
};

void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.coder->name << "/" << c.input.name; }

// Pairs each coder with each small input, so a new row in either table is covered without touching
// the tests.
std::vector<RoundTripCase> round_trip_cases() {
    std::vector<RoundTripCase> cases;
    for (const auto& coder : kCoders) {
        for (const auto& input : kSmallInputCases) cases.push_back({&coder, input});
    }
    return cases;
}

class StreamEncoderRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Two independent readers must agree with the input: the command-line tool, which catches a stream
// only the engine would accept, and the engine's decoder. All levels share one directory, so
// `packed` and `unpacked` are overwritten on each pass.
TEST_P(StreamEncoderRoundTrip, EveryLevelThroughTheToolAndTheEngine) {
    const auto& [coder, input] = GetParam();
    const std::string data = mixed_data(input.size, 17);
    TempDir dir;
    for (const auto level : kLevels) {
        SCOPED_TRACE(static_cast<int>(level));
        // Odd pieces: the writers must carry any split of the input.
        const auto packed = encode(*coder, level, data, 77'777);
        write_file(dir / "packed", as_chars(packed));
        run_ok(std::string(coder->decode_command) + " packed > unpacked", dir.path());
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both whole buffers.
        EXPECT_TRUE(read_file(dir / "unpacked") == data);
        auto decoded = decode_all(coder->compression, packed);
        // The assertion must come before the dereference below, since a failed decode holds no
        // data.
        ASSERT_TRUE(decoded) << decoded.error().text();
        EXPECT_TRUE(*decoded == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Coders, StreamEncoderRoundTrip, ::testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs them unique, so coder and input names must keep to
                             // that and each pair must differ.
                             return std::string(info.param.coder->name) + "_" + info.param.input.name;
                         });

// The same settings given to the command-line tools give the very same bytes, which shows the
// preset, check, level, checksum and window each level picks.
TEST(StreamEncoderSettings, MatchTheToolsAtTheSameSettings) {
    // `coder` is a reference into kCoders, and `command` is the tool's compress command, reading
    // standard input and writing to standard output.
    struct Case {
        const char* name;
        const Coder& coder;
        CompressLevel level;
        const char* command;
    };
    // The xz and zstd rows use entries 0 and 2, not the threaded ones, and the xz commands say -T1
    // to match. Store and Fast share one xz command, so both must give the same stream.
    const Case cases[] = {
        {"xz_store_is_preset_3_crc64", kCoders[0], CompressLevel::Store, "xz -3 -T1 --check=crc64 -c"},
        {"xz_fast_is_preset_3_crc64", kCoders[0], CompressLevel::Fast, "xz -3 -T1 --check=crc64 -c"},
        {"xz_normal_is_preset_6", kCoders[0], CompressLevel::Normal, "xz -6 -T1 --check=crc64 -c"},
        {"xz_best_is_preset_9", kCoders[0], CompressLevel::Best, "xz -9 -T1 --check=crc64 -c"},
        {"zstd_fast_is_level_1", kCoders[2], CompressLevel::Fast, "zstd -1 --check -c"},
        {"zstd_normal_is_level_6", kCoders[2], CompressLevel::Normal, "zstd -6 --check -c"},
        {"zstd_best_is_level_19", kCoders[2], CompressLevel::Best, "zstd -19 --check -c"},
        {"bzip2_fast_is_block_5", kCoders[4], CompressLevel::Fast, "bzip2 -5 -c"},
        {"bzip2_normal_is_block_9", kCoders[4], CompressLevel::Normal, "bzip2 -9 -c"},
        {"brotli_store_is_quality_3", kCoders[6], CompressLevel::Store, "brotli -q 3 -w 22 -c"},
        {"brotli_normal_is_quality_6", kCoders[6], CompressLevel::Normal, "brotli -q 6 -w 22 -c"},
        {"brotli_best_is_quality_11_window_22", kCoders[6], CompressLevel::Best, "brotli -q 11 -w 22 -c"},
    };
    // At 100'000 bytes the data fits in one of encode's default 262'144-byte chunks, so each
    // encoder sees a single write.
    const std::string data = mixed_data(100'000, 4);
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Through a pipe, so the tool knows no input size in advance, as the writers do not.
        const auto expected = pipe_through(dir, std::string("cat | ") + c.command, data);
        // Byte equality is stricter than a round trip: a wrong level would still decode, but would
        // show here. It also ties the test to the compression library, as a tool built on another
        // release may pack the same settings differently.
        EXPECT_EQ(encode(c.coder, c.level, data), expected);
    }
}

// Here the encoders are given the real input size, where the table passes 0. Fast and Store must
// still give identical bytes.
TEST(StreamEncoderSettings, XzFastOnOneMegabyteIsTheStoreStream) {
    const std::string data = mixed_data(1'000'000, 8);
    VectorWriter fast_out, store_out;
    auto fast = xz_encoder(fast_out, CompressLevel::Fast, data.size());
    auto store = xz_encoder(store_out, CompressLevel::Store, data.size());
    ASSERT_TRUE(fast && store);
    // The && makes finish run only after a successful write, and finish must run before the bytes
    // are compared, as it completes the stream.
    ASSERT_TRUE((*fast)->write(as_bytes(data)) && (*fast)->finish());
    ASSERT_TRUE((*store)->write(as_bytes(data)) && (*store)->finish());
    EXPECT_EQ(fast_out.bytes, store_out.bytes);
    TempDir dir;
    write_file(dir / "x.xz", as_chars(fast_out.bytes));
    // One stream of one block with CRC64: the single-threaded encoder, which never cuts the stream.
    const std::string listing = run_ok("xz --robot -l x.xz", dir.path());
    // In the listing's file line the stream count comes first and the block count second. The
    // closing tab keeps a count such as 10 from matching.
    EXPECT_NE(listing.find("file\t1\t1\t"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\tCRC64\t"), std::string::npos) << listing;
}

// The verbose listing names the check used by the frame, so finding XXH64 shows that the checksum
// is present and not merely that the data decodes.
TEST(StreamEncoderSettings, ZstdBestWritesAContentChecksum) {
    const std::string data = mixed_data(100'000, 2);
    TempDir dir;
    write_file(dir / "x.zst", as_chars(encode(kCoders[2], CompressLevel::Best, data)));
    const std::string listing = run_ok("zstd -lv x.zst", dir.path());
    EXPECT_NE(listing.find("XXH64"), std::string::npos) << listing;
}

// The lz4 row ignores the level it is given, so testing one level is enough.
TEST(StreamEncoderSettings, Lz4FrameCarriesAContentChecksum) {
    TempDir dir;
    write_file(dir / "x.lz4", as_chars(encode(kCoders[5], CompressLevel::Best, mixed_data(100'000, 2))));
    const auto bytes = read_bytes(dir / "x.lz4");
    // Byte 4 is read below: it follows the frame's four-byte magic number, so at least five bytes
    // are needed.
    ASSERT_GE(bytes.size(), 5u);
    // Frame descriptor FLG: version 01, content checksum bit 2.
    EXPECT_EQ(std::to_integer<int>(bytes[4]) & 0xC4, 0x44);
    run_ok("lz4 -t x.lz4", dir.path());
}

// An error from the output must reach the caller with its kind intact, whichever coder sits
// between, so that a full disk is reported as no_space and not as a compression fault.
TEST(StreamEncoderFailures, OutputFailurePassesUnchanged) {
    const std::string data = mixed_data(400'000, 6);
    for (const auto& coder : kCoders) {
        SCOPED_TRACE(coder.name);
        FullWriter out(1000, IoError::from_errno(ENOSPC));
        auto encoder = coder.make(out, CompressLevel::Fast);
        ASSERT_TRUE(encoder);
        auto r = (*encoder)->write(as_bytes(data));
        // An encoder may hold output back until the end, so the failure can surface in either
        // call. finish is tried only when write succeeded, which keeps the first error.
        if (r) r = (*encoder)->finish();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), IoKind::StorageFull);
        EXPECT_EQ(error_code(EngineError::io(r.error())), "no_space");
    }
}

// finish closes the stream for good: a later write must fail with InvalidData instead of adding
// bytes after the end.
TEST(StreamEncoderFailures, BrotliRefusesInputAfterTheEnd) {
    VectorWriter out;
    auto writer = brotli_writer(out, 6);
    ASSERT_TRUE(writer->write(as_bytes("abc")));
    ASSERT_TRUE(writer->finish());
    auto r = writer->write(as_bytes("more"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::InvalidData);
    EXPECT_EQ(r.error().text(), "Invalid Data");
}

// Fixes both text and kind for each liblzma code. Bad options map to InvalidInput and damaged data
// to InvalidData, while memory trouble and internal errors fall under Other.
TEST(StreamEncoderFailures, LzmaCodesHaveTheirTextsAndKinds) {
    struct Case {
        lzma_ret code;
        const char* text;
        IoKind kind;
    };
    const Case cases[] = {
        {LZMA_NO_CHECK, "no integrity check was available", IoKind::InvalidInput},
        {LZMA_UNSUPPORTED_CHECK, "liblzma not built with check support", IoKind::Other},
        {LZMA_MEM_ERROR, "can't allocate memory", IoKind::Other},
        {LZMA_MEMLIMIT_ERROR, "memory limit reached", IoKind::Other},
        {LZMA_FORMAT_ERROR, "stream/file format not recognized", IoKind::InvalidData},
        {LZMA_OPTIONS_ERROR, "invalid options", IoKind::InvalidInput},
        {LZMA_DATA_ERROR, "lzma data error", IoKind::InvalidData},
        {LZMA_PROG_ERROR, "liblzma internal error", IoKind::Other},
    };
    for (const auto& c : cases) {
        const IoError e = lzma_io_error(c.code);
        EXPECT_EQ(e.text(), c.text);
        EXPECT_EQ(e.kind(), c.kind) << c.text;
    }
}

TEST(StreamEncoderFailures, FrameAndSevenzFailuresBecomeEngineErrors) {
    // With no I/O error inside, the frame error's own text becomes the message of an Io error of
    // kind Other.
    const EngineError lz4 = fmt_error_to_io({"ERROR_dstMaxSize_tooSmall", std::nullopt});
    EXPECT_EQ(lz4.kind(), EngineError::Kind::Io);
    EXPECT_EQ(lz4.io_error()->kind(), IoKind::Other);
    EXPECT_EQ(error_message(lz4), "ERROR_dstMaxSize_tooSmall");

    // With an I/O error inside, its text replaces "frame", but its kind is not kept: InvalidData
    // comes out as Other.
    const EngineError wrapped = fmt_error_to_io({"frame", IoError::message(IoKind::InvalidData, "inner")});
    EXPECT_EQ(wrapped.io_error()->kind(), IoKind::Other);
    EXPECT_EQ(error_message(wrapped), "inner");

    // The 7z conversion differs: an inner I/O error is carried through with its system code, so
    // ENOSPC still gives no_space and the outer text is dropped. Without one, the result is of
    // kind Other with the given text.
    const EngineError io = sevenz_write_error({"ignored", IoError::from_errno(ENOSPC)});
    EXPECT_EQ(io.kind(), EngineError::Kind::Io);
    EXPECT_EQ(error_code(io), "no_space");
    const EngineError other = sevenz_write_error({"two entries named a", std::nullopt});
    EXPECT_EQ(other.kind(), EngineError::Kind::Other);
    EXPECT_EQ(error_message(other), "two entries named a");
}

}  // namespace
}  // namespace ravelbox::test
