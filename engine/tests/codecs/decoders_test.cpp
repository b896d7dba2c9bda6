#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "decoder_test_util.h"
#include "codecs/lzma.h"
#include "ravelbox/progress.h"
#include "common/source_reader.h"

namespace ravelbox {
namespace {

using test::CountingReader;
using test::decode_all;
using test::pipe_through;
using test::TempDir;
using test::to_bytes;

struct Tool {
    const char* name;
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
            EXPECT_TRUE(*out == data) << tool.name << " chunk " << chunk << " size " << out->size();
        }
    }
}

TEST(StreamDecoders, EmptyContentDecodesToNothing) {
    TempDir dir;
    for (const auto& tool : kTools) {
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
        if (tool.compression == StreamCompression::Brotli || tool.compression == StreamCompression::Lzma ||
            std::string_view(tool.name) == "lzma_as_xz")
            continue;  // these containers have no concatenation
        auto packed = pipe_through(dir, tool.command, first);
        const auto more = pipe_through(dir, tool.command, second);
        packed.insert(packed.end(), more.begin(), more.end());
        for (std::size_t chunk : {std::size_t{1}, std::size_t{65536}}) {
            auto out = decode_all(tool.compression, packed, chunk);
            ASSERT_TRUE(out) << tool.name << ": " << out.error().text();
            EXPECT_TRUE(*out == first + second) << tool.name << " gave " << out->size() << " bytes";
        }
    }
}

std::size_t thread_count() {
    std::size_t n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)task;
        ++n;
    }
    return n;
}

TEST(StreamDecoders, ReadsMultiBlockXzMadeInParallel) {
    TempDir dir;
    const std::string data = sample(3'000'000, 21);
    const auto packed = pipe_through(dir, "xz -T4 --block-size=262144 -c", data);
    auto out = decode_all(StreamCompression::Xz, packed);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(*out == data) << out->size();

    // The blocks were handed to worker threads: the multi-threaded decoder took the file.
    if (std::thread::hardware_concurrency() > 1) {
        auto decoder = open_decoder(StreamCompression::Xz, std::make_unique<CountingReader>(packed));
        ASSERT_TRUE(decoder);
        const std::size_t before = thread_count();
        std::vector<std::byte> buf(65536);
        ASSERT_TRUE((*decoder)->read(buf));
        EXPECT_GT(thread_count(), before);
    }
}

}  // namespace
}  // namespace ravelbox

namespace ravelbox {
namespace {

std::vector<std::byte> cut(std::vector<std::byte> bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
}

TEST(StreamDecoders, CutStreamFailsWithItsText) {
    struct Case {
        const char* name;
        StreamCompression compression;
        const char* command;
        const char* text;
        IoKind kind;
    };
    const Case cases[] = {
        {"gzip", StreamCompression::Gzip, "gzip -c", "incomplete deflate stream", IoKind::UnexpectedEof},
        {"bzip2", StreamCompression::Bzip2, "bzip2 -c", "decompression not finished but EOF reached",
         IoKind::UnexpectedEof},
        {"xz", StreamCompression::Xz, "xz -c", "premature eof", IoKind::UnexpectedEof},
        {"xz_multiblock", StreamCompression::Xz, "xz -T2 --block-size=65536 -c", "premature eof",
         IoKind::UnexpectedEof},
        {"lzma", StreamCompression::Lzma, "xz --format=lzma -c", "premature eof", IoKind::UnexpectedEof},
        {"lzma_as_xz", StreamCompression::Xz, "xz --format=lzma -c", "premature eof", IoKind::UnexpectedEof},
        {"zstd", StreamCompression::Zstd, "zstd -q -c", "incomplete frame", IoKind::UnexpectedEof},
        {"lz4", StreamCompression::Lz4, "lz4 -q -c", "incomplete lz4 frame", IoKind::UnexpectedEof},
        {"brotli", StreamCompression::Brotli, "brotli -c", "Invalid Data", IoKind::InvalidData},
    };
    TempDir dir;
    const std::string data = sample(300'000, 31);
    for (const auto& c : cases) {
        const auto packed = pipe_through(dir, c.command, data);
        // Cut inside the data, and by one byte (inside the trailer, index or end mark).
        for (std::size_t keep : {packed.size() / 2, packed.size() - 1}) {
            auto out = decode_all(c.compression, cut(packed, keep));
            ASSERT_FALSE(out) << c.name << " cut at " << keep << " of " << packed.size();
            EXPECT_EQ(out.error().text(), c.text) << c.name << " cut at " << keep;
            EXPECT_EQ(out.error().kind(), c.kind) << c.name << " cut at " << keep;
        }
    }
}

TEST(StreamDecoders, CutMultiFrameFilesFail) {
    TempDir dir;
    struct Case {
        StreamCompression compression;
        const char* command;
        const char* text;
    };
    const Case cases[] = {
        {StreamCompression::Gzip, "gzip -c", "incomplete deflate stream"},
        {StreamCompression::Bzip2, "bzip2 -c", "decompression not finished but EOF reached"},
        {StreamCompression::Xz, "xz -c", "premature eof"},
        {StreamCompression::Zstd, "zstd -q -c", "incomplete frame"},
        {StreamCompression::Lz4, "lz4 -q -c", "incomplete lz4 frame"},
    };
    for (const auto& c : cases) {
        auto packed = pipe_through(dir, c.command, sample(20'000, 41));
        const auto second = pipe_through(dir, c.command, sample(20'000, 42));
        packed.insert(packed.end(), second.begin(), second.end() - 1);
        auto out = decode_all(c.compression, packed);
        ASSERT_FALSE(out) << c.command;
        EXPECT_EQ(out.error().text(), c.text) << c.command;
    }
}

}  // namespace
}  // namespace ravelbox

namespace ravelbox {
namespace {

// A gzip member written by zlib's own gzip writer, with the optional header fields set.
std::vector<std::byte> zlib_gzip(std::string_view data, bool header_crc, std::string name = {},
                                 std::string comment = {}, std::string extra = {}) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    gz_header header{};
    header.os = 3;
    header.hcrc = header_crc ? 1 : 0;
    if (!name.empty()) header.name = reinterpret_cast<Bytef*>(name.data());
    if (!comment.empty()) header.comment = reinterpret_cast<Bytef*>(comment.data());
    if (!extra.empty()) {
        header.extra = reinterpret_cast<Bytef*>(extra.data());
        header.extra_len = static_cast<uInt>(extra.size());
    }
    EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
    std::vector<std::byte> out(deflateBound(&z, data.size()) + name.size() + comment.size() + extra.size() + 64);
    z.next_in = const_cast<Bytef*>(reinterpret_cast<const Bytef*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<std::byte> concat(std::vector<std::byte> a, const std::vector<std::byte>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::byte> with_byte(std::vector<std::byte> bytes, std::size_t at, std::uint8_t value) {
    bytes.at(at) = std::byte{value};
    return bytes;
}

std::vector<std::byte> flipped(std::vector<std::byte> bytes, std::size_t at) {
    bytes.at(at) ^= std::byte{0xFF};
    return bytes;
}

TEST(GzipDecoder, ReadsOptionalHeaderFields) {
    const std::string data = sample(10'000, 51);
    const auto member = zlib_gzip(data, true, "name.txt", "a comment", std::string(300, 'x'));
    auto out = decode_all(StreamCompression::Gzip, member);
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_TRUE(*out == data);
}

TEST(GzipDecoder, DamagedMembersFailWithTheirText) {
    const std::string data = sample(10'000, 52);
    const auto plain = zlib_gzip(data, false);
    const auto with_crc = zlib_gzip(data, true);
    // A member header that declares a 70,000-byte name.
    auto long_name = zlib_gzip("", false);
    long_name[3] = std::byte{0x08};
    long_name.insert(long_name.begin() + 10, 70'000, std::byte{'n'});
    // A deflate block of the reserved type 3.
    const auto bad_block = concat(cut(plain, 10), to_bytes("\x07"));
    struct Case {
        const char* name;
        std::vector<std::byte> input;
        const char* text;
    };
    const Case cases[] = {
        {"bad magic", with_byte(plain, 1, 0x8C), "invalid gzip header"},
        {"not deflate", with_byte(plain, 2, 7), "invalid gzip header"},
        {"reserved flag", with_byte(plain, 3, 0x20), "invalid gzip header"},
        {"header crc wrong", flipped(with_crc, 10), "invalid gzip header"},
        {"header cut", cut(plain, 6), "invalid gzip header"},
        {"empty", {}, "invalid gzip header"},
        {"name too long", long_name, "gzip header field too long"},
        {"reserved block type", bad_block, "corrupt deflate stream"},
        {"crc wrong", flipped(plain, plain.size() - 8), "corrupt gzip stream does not have a matching checksum"},
        {"length wrong", flipped(plain, plain.size() - 1), "corrupt gzip stream does not have a matching checksum"},
        {"junk after member", concat(plain, to_bytes("junk")), "invalid gzip header"},
        {"damaged second member", concat(plain, with_byte(plain, 0, 0)), "invalid gzip header"},
    };
    for (const auto& c : cases) {
        auto out = decode_all(StreamCompression::Gzip, c.input);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().text(), c.text) << c.name;
    }
}

TEST(GzipDecoder, DamagedHeaderOpensAndFailsAtFirstRead) {
    auto decoder = open_decoder(StreamCompression::Gzip,
                                std::make_unique<CountingReader>(with_byte(zlib_gzip("abc", false), 0, 0)));
    ASSERT_TRUE(decoder);
    std::byte buf[16];
    auto n = (*decoder)->read(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), "invalid gzip header");
    // The failure stays: the stream is not read on past the damage.
    auto again = (*decoder)->read(buf);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "invalid gzip header");
}

TEST(StreamDecoders, DamagedDataFailsWithTheLibraryText) {
    TempDir dir;
    const std::string data = sample(100'000, 61);
    const auto bz = pipe_through(dir, "bzip2 -c", data);
    const auto xz = pipe_through(dir, "xz -c --check=crc64", data);
    const auto zst = pipe_through(dir, "zstd -q -c", data);
    const auto lz4 = pipe_through(dir, "lz4 -q -c", data);
    struct Case {
        const char* name;
        StreamCompression compression;
        std::vector<std::byte> input;
        const char* text;
        IoKind kind;
    };
    const Case cases[] = {
        {"bzip2 magic", StreamCompression::Bzip2, with_byte(bz, 0, 'X'), "bzip2: bz2 header missing",
         IoKind::InvalidInput},
        {"bzip2 junk after stream", StreamCompression::Bzip2, concat(bz, to_bytes("junk data")),
         "bzip2: bz2 header missing", IoKind::InvalidInput},
        {"bzip2 body", StreamCompression::Bzip2, flipped(bz, bz.size() / 2), "bzip2: invalid data",
         IoKind::InvalidInput},
        {"xz magic", StreamCompression::Xz, to_bytes("not compressed at all"), "stream/file format not recognized",
         IoKind::InvalidData},
        {"xz check", StreamCompression::Xz, flipped(xz, xz.size() / 2), "lzma data error", IoKind::InvalidData},
        {"lzma header", StreamCompression::Lzma, to_bytes("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff"),
         "stream/file format not recognized", IoKind::InvalidData},
        {"zstd magic", StreamCompression::Zstd, with_byte(zst, 0, 0), "Unknown frame descriptor", IoKind::Other},
        {"lz4 magic", StreamCompression::Lz4, with_byte(lz4, 0, 0), "ERROR_frameType_unknown", IoKind::InvalidData},
        {"brotli junk", StreamCompression::Brotli, to_bytes(std::string(64, '\xff')), "Invalid Data",
         IoKind::InvalidData},
    };
    for (const auto& c : cases) {
        auto out = decode_all(c.compression, c.input);
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().text(), c.text) << c.name;
        EXPECT_EQ(out.error().kind(), c.kind) << c.name;
    }
}

TEST(LzmaDecoder, DictionaryPastTheMemoryLimitFails) {
    TempDir dir;
    // Preset 9 asks for a 64 MiB dictionary, far past a 4 MiB limit.
    const auto xz = pipe_through(dir, "xz -9 -c", "small");
    const auto lzma = pipe_through(dir, "xz -9 --format=lzma -c", "small");
    struct Case {
        const char* name;
        LzmaContainer container;
        const std::vector<std::byte>& input;
    };
    const Case cases[] = {{"xz", LzmaContainer::Xz, xz},
                          {"lzma", LzmaContainer::Alone, lzma},
                          {"lzma as xz", LzmaContainer::Xz, lzma}};
    for (const auto& c : cases) {
        auto decoder = open_lzma_decoder(c.container, std::make_unique<CountingReader>(c.input), 4 << 20);
        ASSERT_TRUE(decoder) << c.name;
        std::byte buf[64];
        auto n = (*decoder)->read(buf);
        ASSERT_FALSE(n) << c.name;
        // What the stream needs: the 64 MiB dictionary and the decoder's own state.
        EXPECT_TRUE(n.error().is_memory_limit()) << c.name;
        EXPECT_EQ(n.error().text(), "decoding needs 65 MiB of memory, more than the 4 MiB allowed") << c.name;
        // Within the limit the same data decodes.
        auto roomy = open_lzma_decoder(c.container, std::make_unique<CountingReader>(c.input), 256 << 20);
        ASSERT_TRUE(roomy);
        auto m = (*roomy)->read_up_to(buf);
        ASSERT_TRUE(m) << c.name << ": " << m.error().text();
        EXPECT_EQ(as_chars(std::span(buf).first(*m)), "small");
    }
    const std::uint64_t limit = lzma_memory_limit();
    EXPECT_GT(limit, std::uint64_t{64} << 20);
}

}  // namespace
}  // namespace ravelbox

namespace ravelbox {
namespace {

TEST(StreamDecoders, CancelledBeforeTheFirstReadTouchesNothing) {
    TempDir dir;
    for (const auto& tool : kTools) {
        JobProgress progress;
        progress.cancel = true;
        auto inner = std::make_unique<CountingReader>(pipe_through(dir, tool.command, "some data"));
        const CountingReader& counter = *inner;
        auto decoder = open_decoder(tool.compression, std::make_unique<SourceReader>(std::move(inner), progress, true));
        ASSERT_TRUE(decoder) << tool.name;
        std::byte buf[64];
        auto n = (*decoder)->read(buf);
        ASSERT_FALSE(n) << tool.name;
        EXPECT_EQ(n.error().text(), "cancelled") << tool.name;
        EXPECT_EQ(counter.reads, 0u) << tool.name;
        EXPECT_EQ(progress.done.load(), 0u) << tool.name;
    }
}

TEST(StreamDecoders, CancelStopsAtTheNextRefill) {
    TempDir dir;
    // Incompressible data keeps the compressed stream as large as the content, so the decoders
    // refill many times.
    const std::string data = test::pseudo_random(1'000'000, 71);
    for (const auto& tool : kTools) {
        // bzip2 takes in a whole block before it gives anything: small blocks keep that short.
        const std::string command =
            tool.compression == StreamCompression::Bzip2 ? std::string("bzip2 -1 -c") : tool.command;
        const auto packed = pipe_through(dir, command, data);
        JobProgress progress;
        auto inner = std::make_unique<CountingReader>(packed);
        const CountingReader& counter = *inner;
        auto decoder = open_decoder(tool.compression, std::make_unique<SourceReader>(std::move(inner), progress, true));
        ASSERT_TRUE(decoder) << tool.name;
        std::vector<std::byte> buf(16 * 1024);
        auto first = (*decoder)->read(buf);
        ASSERT_TRUE(first && *first > 0) << tool.name;
        progress.cancel = true;
        const std::size_t reads_at_cancel = counter.reads;
        std::uint64_t after = 0;
        IoResult<std::size_t> n = std::size_t{0};
        while ((n = (*decoder)->read(buf)) && *n > 0) after += *n;
        ASSERT_FALSE(n) << tool.name << " read to the end after the cancel";
        EXPECT_EQ(n.error().text(), "cancelled") << tool.name;
        EXPECT_EQ(counter.reads, reads_at_cancel) << tool.name;
        // What still came out was already taken in; the rest of the stream was never read.
        EXPECT_LT(counter.bytes_given, packed.size() / 4) << tool.name;
        EXPECT_LT(after, data.size() / 4) << tool.name;
    }
}

TEST(StreamDecoders, CountingFollowsTheCompressedBytes) {
    TempDir dir;
    const std::string data = sample(500'000, 81);
    for (const auto& tool : kTools) {
        const auto packed = pipe_through(dir, tool.command, data);
        JobProgress progress;
        progress.done = 999'999'999;
        auto decoder = open_decoder(tool.compression,
                                    std::make_unique<SourceReader>(std::make_unique<CountingReader>(packed), progress, true));
        ASSERT_TRUE(decoder);
        std::vector<std::byte> buf(4096);
        std::uint64_t last = 0;
        std::uint64_t decoded = 0;
        for (;;) {
            auto n = (*decoder)->read(buf);
            ASSERT_TRUE(n) << tool.name << ": " << n.error().text();
            if (*n == 0) break;
            decoded += *n;
            const std::uint64_t done = progress.done.load();
            EXPECT_GE(done, last) << tool.name;
            EXPECT_LE(done, packed.size()) << tool.name;
            last = done;
        }
        EXPECT_EQ(decoded, data.size()) << tool.name;
        if (tool.compression != StreamCompression::Brotli && tool.compression != StreamCompression::Lzma &&
            std::string_view(tool.name) != "lzma_as_xz") {
            // The containers that can be concatenated are read to the end of the source.
            EXPECT_EQ(progress.done.load(), packed.size()) << tool.name;
        }
    }
}

}  // namespace
}  // namespace ravelbox

namespace ravelbox {
namespace {

// A source that fails every other read with "interrupted" and gives at most a few bytes at once.
class InterruptingReader final : public Reader {
public:
    explicit InterruptingReader(std::vector<std::byte> bytes) : inner_(std::move(bytes), 5) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if ((++calls_ % 2) == 1) return tl::unexpected(IoError::from_errno(EINTR));
        return inner_.read(buf);
    }

private:
    CountingReader inner_;
    std::size_t calls_ = 0;
};

TEST(StreamDecoders, InterruptedAndShortSourceReadsLoseNothing) {
    TempDir dir;
    const std::string data = sample(30'000, 91);
    for (const auto& tool : kTools) {
        auto decoder = open_decoder(tool.compression,
                                    std::make_unique<InterruptingReader>(pipe_through(dir, tool.command, data)));
        ASSERT_TRUE(decoder) << tool.name;
        std::vector<std::byte> out;
        auto r = (*decoder)->read_to_end(out);
        ASSERT_TRUE(r) << tool.name << ": " << r.error().text();
        EXPECT_TRUE(as_chars(out) == data) << tool.name;
    }
    // The optional gzip header fields, split over many short source reads.
    const auto member = zlib_gzip(data, true, "name.txt", "comment", "extra field");
    auto decoder = open_decoder(StreamCompression::Gzip, std::make_unique<InterruptingReader>(member));
    ASSERT_TRUE(decoder);
    std::vector<std::byte> out;
    ASSERT_TRUE((*decoder)->read_to_end(out));
    EXPECT_TRUE(as_chars(out) == data);
}

}  // namespace
}  // namespace ravelbox
