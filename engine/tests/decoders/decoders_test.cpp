/*
 * Runs generated data through the command-line compressors and checks that the decoders give back
 * the original bytes. The tests go through one constant table that pairs a tool's command with the
 * decoder meant to read its output, or call a tool directly for a special case. In each,
 * pipe_through returns the packed bytes and decode_all unpacks them, in some tests with several
 * read sizes. The tools have to be installed for the tests to pass.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <thread>

#include "decoder_test_util.h"
#include "decoders/lzma_decoder.h"
#include "progress.h"

namespace ravelbox {
namespace {

using test::CountingReader;
using test::decode_all;
using test::pipe_through;
using test::TempDir;
using test::to_bytes;

struct Tool {
    // Labels failures, but the concatenation test also compares it with "lzma_as_xz", so renaming
    // that entry changes what is skipped.
    const char* name;
    // The decoder to use, which need not match the tool's own container: "lzma_as_xz" hands .lzma
    // data to the Xz decoder, which must read both.
    StreamCompression compression;
    const char* command;  // compresses standard input to standard output
};

// Each decoder against the independent tool that writes its format.
const Tool kTools[] = {
    {"gzip", StreamCompression::Gzip, "gzip -c"},
    {"bzip2", StreamCompression::Bzip2, "bzip2 -c"},
    {"xz", StreamCompression::Xz, "xz -c"},
    {"lzma", StreamCompression::Lzma, "xz --format=lzma -c"},
    {"lzma_as_xz", StreamCompression::Xz, "xz --format=lzma -c"},
    {"zstd", StreamCompression::Zstd, "zstd -q -c"},
    {"lz4", StreamCompression::Lz4, "lz4 -q -c"},
    {"brotli", StreamCompression::Brotli, "brotli -c"},
};

// The result is longer than size: the parts add up to 1.75 times as much, so 200000 gives 350000
// bytes.
std::string sample(std::size_t size, std::uint32_t seed) {
    // Text that compresses well, with an incompressible stretch so stored/raw blocks occur too.
    return test::pseudo_random(size, seed, true) + test::pseudo_random(size / 4, seed + 1) +
           test::pseudo_random(size / 2, seed + 2, true);
}

TEST(StreamDecoders, DecodeWhatTheToolsWrite) {
    TempDir dir;
    const std::string data = sample(200'000, 7);
    for (const auto& tool : kTools) {
        const auto packed = pipe_through(dir, tool.command, data);
        // Single-byte reads drive every decoder through its "output buffer full" path.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, std::size_t{1} << 20}) {
            auto out = decode_all(tool.compression, packed, chunk);
            ASSERT_TRUE(out) << tool.name << " chunk " << chunk << ": " << out.error().text();
            // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the whole
            // content.
            EXPECT_TRUE(*out == data) << tool.name << " chunk " << chunk << " size " << out->size();
        }
    }
}

TEST(StreamDecoders, EmptyContentDecodesToNothing) {
    TempDir dir;
    for (const auto& tool : kTools) {
        // Even for empty input the tools write a frame, so the decoder gets a valid stream without
        // content rather than no bytes at all.
        auto out = decode_all(tool.compression, pipe_through(dir, tool.command, ""));
        ASSERT_TRUE(out) << tool.name << ": " << out.error().text();
        EXPECT_EQ(*out, "") << tool.name;
    }
}

TEST(StreamDecoders, ConcatenatedStreamsReadAsOne) {
    TempDir dir;
    const std::string first = sample(50'000, 11);
    const std::string second = sample(30'000, 12);
    for (const auto& tool : kTools) {
        // "lzma_as_xz" has to be skipped by name, because its compression value is the same as
        // that of the real xz entry, which stays in.
        if (tool.compression == StreamCompression::Brotli || tool.compression == StreamCompression::Lzma ||
            std::string_view(tool.name) == "lzma_as_xz")
            continue;  // these containers have no concatenation
        auto packed = pipe_through(dir, tool.command, first);
        const auto more = pipe_through(dir, tool.command, second);
        // The second stream starts right where the first ends. A decoder that stopped at the first
        // end would return 87500 of the 140000 bytes.
        packed.insert(packed.end(), more.begin(), more.end());
        for (std::size_t chunk : {std::size_t{1}, std::size_t{65536}}) {
            auto out = decode_all(tool.compression, packed, chunk);
            ASSERT_TRUE(out) << tool.name << ": " << out.error().text();
            EXPECT_TRUE(*out == first + second) << tool.name << " gave " << out->size() << " bytes";
        }
    }
}

TEST(StreamDecoders, ReadsMultiBlockXzMadeInParallel) {
    TempDir dir;
    const std::string data = sample(3'000'000, 21);
    // The sample is 5250000 bytes long, so blocks of 262144 make 21 of them, the last one short.
    const auto packed = pipe_through(dir, "xz -T4 --block-size=262144 -c", data);
    auto out = decode_all(StreamCompression::Xz, packed);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(*out == data) << out->size();
}

}  // namespace
}  // namespace ravelbox
