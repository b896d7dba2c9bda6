// PPMd variant H decoding, checked against what 7zz writes: whole archives through the 7z reader,
// and the packed streams alone through the decoder.
#include "codecs/ppmd7_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "support/ppmd_method.h"
#include "codecs/ppmd7_model.h"
#include "formats/sevenz/sevenz_test_util.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// Gives its bytes in pieces of at most `chunk`, so that refills land anywhere in a symbol.
class MemoryReader final : public Reader {
public:
    explicit MemoryReader(std::string data, std::size_t chunk = SIZE_MAX) : data_(std::move(data)), chunk_(chunk) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        // The smallest of three limits: the caller's buffer, the bytes left and the piece size.
        // With nothing left it gives 0, the end of the data.
        const std::size_t n = std::min({buf.size(), data_.size() - pos_, chunk_});
        std::memcpy(buf.data(), data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    std::size_t pos_ = 0;
    std::size_t chunk_;
};

// A stream of 7zz's PPMd coder with the properties it really used (7zz lowers the memory size
// for small inputs).
struct PackedStream {
    std::string bytes;
    unsigned order = 0;
    std::uint32_t memory = 0;
};

// Archives one file without header compression: its packed stream then starts right after the
// 32-byte signature header and ends where the header begins.
PackedStream ppmd_pack(const TempDir& dir, const std::string& content, const std::string& method) {
    const fs::path input = dir.path() / "in.bin";
    const fs::path archive = dir.path() / "packed.7z";
    write_file(input, content);
    // Removed first because 7zz's "a" command adds to an archive that already exists, and the
    // stream cut out below must belong to this content alone.
    fs::remove(archive);
    run_ok("7zz a -bd -mhc=off -m0=" + method + " " + shell_quote(archive.string()) + " " +
           shell_quote(input.string()) + " >/dev/null");
    const std::string bytes = read_file(archive);
    // The offset is stored at byte 12 of the signature header and counts from byte 32, so it is
    // also the length of the packed data that lies between.
    const std::uint64_t header_offset = load_le64(reinterpret_cast<const std::byte*>(bytes.data()) + 12);
    PackedStream out;
    out.bytes = bytes.substr(32, header_offset);
    const std::string listing = run_ok("7zz l -slt " + shell_quote(archive.string()));
    const auto used = ppmd_method_in(listing);
    EXPECT_TRUE(used) << listing;
    // A listing without a PPMd method has already been reported as a failure; order and memory
    // then stay 0.
    if (!used) return out;
    out.order = used->order;
    out.memory = std::uint32_t{1} << used->memory_log2;
    return out;
}

// Decodes a bare packed stream with a declared output size and hands back either the text or the
// decoder's error. Errors from opening and from reading come out the same way, so callers check
// just one result.
IoResult<std::string> ppmd_unpack(const PackedStream& packed, std::uint64_t size, std::size_t chunk = SIZE_MAX) {
    auto dec = make_ppmd7_decoder(std::make_unique<MemoryReader>(packed.bytes, chunk), packed.order, packed.memory, size);
    if (!dec) return tl::unexpected(dec.error());
    std::vector<std::byte> out;
    // The limit is one byte above the declared size, so a decoder that keeps to that size does not
    // reach it. A size of UINT64_MAX would wrap the limit to 0, so a test without a declared size
    // has to open its own decoder.
    auto r = (*dec)->read_to_end(out, size + 1);
    if (!r) return tl::unexpected(r.error());
    return std::string(as_chars(out));
}

// Text with a large vocabulary and binary with structure: neither compresses to nothing, so the
// model keeps growing and, in a small memory, has to restart.
std::string varied_content(std::size_t size, std::uint32_t seed) {
    std::string out;
    out.reserve(size);
    // The same seed gives the same content on each call, which the archive cases rely on because
    // they are built more than once. The added 1 keeps seed 0 from giving a zero state, which the
    // shifts and xors below could never leave.
    std::uint32_t x = seed * 2654435761u + 1;
    auto next = [&] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    while (out.size() < size) {
        // About one round in four writes a 64-byte binary record, the others a sentence of 5 to 16
        // words.
        if (next() % 4 == 0) {
            // A record of little-endian counters and flags, like a table in a program.
            const std::uint32_t base = next() % 5000;
            for (int i = 0; i < 16; ++i) {
                const std::uint32_t v = base + static_cast<std::uint32_t>(i) * 3;
                // Lowest byte first: 259 is written as 03 01 00 00.
                for (int b = 0; b < 4; ++b) out += static_cast<char>(v >> (8 * b));
            }
        } else {
            const std::size_t words = 5 + next() % 12;
            for (std::size_t w = 0; w < words; ++w) {
                const std::size_t len = 2 + next() % 9;
                // The number alone fixes the letters. The length is drawn separately, so one
                // number can give "abc" at one time and a longer word starting with "abc" at
                // another.
                const std::uint32_t word = next() % 3000;  // the same word comes back, spelt the same
                std::uint32_t y = word * 7919 + 17;
                for (std::size_t i = 0; i < len; ++i) {
                    y = y * 1103515245 + 12345;
                    // Takes the letter from bits 16 and up, because the low bits of such a
                    // generator repeat after a short cycle.
                    out += static_cast<char>('a' + (y >> 16) % 26);
                }
                out += w + 1 == words ? ".\n" : " ";
            }
        }
    }
    // The loop adds whole records and sentences and so usually runs past the size; the cut may
    // fall inside a word.
    out.resize(size);
    return out;
}

struct ArchiveCase {
    const char* name;
    const char* method;
    std::string content;
};

// The parameter is an index into archive_cases(), not the case itself, so gtest has no megabytes
// of content to carry or print.
class Ppmd7Archives : public ::testing::TestWithParam<std::size_t> {};

std::vector<ArchiveCase> archive_cases() {
    return {
        {"text_o2", "PPMd:o=2:mem=16m", pseudo_random(400'000, 3, true)},
        {"text_o6", "PPMd:o=6:mem=16m", pseudo_random(400'000, 4, true)},
        {"text_o32", "PPMd:o=32:mem=16m", pseudo_random(400'000, 5, true)},
        {"varied_o32", "PPMd:o=32:mem=64m", varied_content(1'500'000, 6)},
        {"binary_o6", "PPMd:o=6:mem=16m", pseudo_random(300'000, 7, false)},
        // Several MB in 1 MB of model memory: the text area and the units fill many times over.
        {"restarts_o6", "PPMd:o=6:mem=1m", varied_content(5'000'000, 8)},
        {"restarts_o16", "PPMd:o=16:mem=1m", pseudo_random(1'000'000, 9, true) + varied_content(2'000'000, 10)},
        {"restarts_o2", "PPMd:o=2:mem=1m", varied_content(3'000'000, 11)},
        {"one_byte", "PPMd:o=6:mem=16m", "x"},
        {"one_symbol_repeated", "PPMd:o=8:mem=1m", std::string(200'000, 'a')},
    };
}

TEST_P(Ppmd7Archives, DecodesWhat7zzWrites) {
    // Builds the whole list again and keeps one entry, which works only because the list comes out
    // the same each time.
    const ArchiveCase c = archive_cases()[GetParam()];
    TempDir dir;
    const fs::path src = dir.path() / "src";
    fs::create_directories(src);
    write_file(src / "data.bin", c.content);
    write_file(src / "empty.txt", "");
    const fs::path archive = dir.path() / "a.7z";
    // Header compression is left at its default here, unlike in ppmd_pack(), so the reader also
    // has to cope with a packed header.
    run_ok("7zz a -bd -m0=" + std::string(c.method) + " " + shell_quote(archive.string()) + " " +
           shell_quote(src.string()) + " >/dev/null");
    const DecodedArchive decoded = decode_archive(archive);
    ASSERT_FALSE(decoded.failure) << render_sevenz_failure(*decoded.failure);
    // Checked before at() below, which would throw for a missing name.
    ASSERT_EQ(decoded.files.count("src/data.bin"), 1u);
    const std::string& got = decoded.files.at("src/data.bin");
    EXPECT_EQ(got.size(), c.content.size());
    // Reports where the contents part instead of printing both. The four-iterator form of mismatch
    // stops at the shorter end, so a truncated result is fine too.
    EXPECT_TRUE(got == c.content) << "first difference at "
                                  << std::mismatch(got.begin(), got.end(), c.content.begin(), c.content.end()).first -
                                         got.begin();
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Methods, Ppmd7Archives, ::testing::Range<std::size_t>(0, archive_cases().size()),
                         [](const auto& info) { return std::string(archive_cases()[info.param].name); });

TEST(Ppmd7, DecodesSeveralFilesOfOneSolidBlock) {
    TempDir dir;
    const fs::path src = dir.path() / "src";
    fs::create_directories(src);
    std::map<std::string, std::string> expected;
    for (int i = 0; i < 5; ++i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        // The sizes differ, from 50,000 up to 78,000 bytes, so a file boundary put in the wrong
        // place shows up as wrong content.
        const std::string content = varied_content(50'000 + static_cast<std::size_t>(i) * 7'000, 20 + i);
        write_file(src / name, content);
        expected["src/" + name] = content;
    }
    const fs::path archive = dir.path() / "a.7z";
    run_ok("7zz a -bd -ms=on -m0=PPMd:o=8:mem=4m " + shell_quote(archive.string()) + " " + shell_quote(src.string()) +
           " >/dev/null");
    const DecodedArchive decoded = decode_archive(archive);
    ASSERT_FALSE(decoded.failure) << render_sevenz_failure(*decoded.failure);
    // Proves that the files really share one block, and with it one run of the model; separate
    // blocks would not test that.
    EXPECT_EQ(decoded.blocks, 1u);
    // Comparing the whole maps catches missing and extra files as well as wrong contents.
    EXPECT_EQ(decoded.files, expected);
}

TEST(Ppmd7, DecodesWhateverTheInputPieceSize) {
    TempDir dir;
    const std::string content = varied_content(200'000, 30);
    const PackedStream packed = ppmd_pack(dir, content, "PPMd:o=6:mem=1m");
    // A piece of one byte forces a refill at each byte of the stream, and SIZE_MAX hands over as
    // much as the buffer takes.
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, SIZE_MAX}) {
        auto out = ppmd_unpack(packed, content.size(), chunk);
        ASSERT_TRUE(out) << chunk << ": " << out.error().text();
        EXPECT_TRUE(*out == content) << chunk;
    }
}

TEST(Ppmd7, StopsAfterTheDeclaredSize) {
    TempDir dir;
    const std::string content = pseudo_random(10'000, 31, true);
    const PackedStream packed = ppmd_pack(dir, content, "PPMd:o=6:mem=1m");
    // Without a size the decoder goes on as long as it is asked to: exactly the content.
    auto open = make_ppmd7_decoder(std::make_unique<MemoryReader>(packed.bytes), packed.order, packed.memory, UINT64_MAX);
    ASSERT_TRUE(open);
    // The buffer's length is what ends the decoding here, as the decoder has been given no size.
    std::string all(content.size(), '\0');
    ASSERT_TRUE((*open)->read_exact(as_writable_bytes(all)));
    EXPECT_TRUE(all == content);
    // A declared size short of the stream leaves the range decoder mid-stream: damage.
    auto short_size = ppmd_unpack(packed, 1000);
    ASSERT_FALSE(short_size);
    EXPECT_EQ(short_size.error().kind(), IoKind::InvalidData);
    // A declared size past the stream's end runs out of data.
    auto long_size = ppmd_unpack(packed, content.size() + 100);
    ASSERT_FALSE(long_size);
    EXPECT_EQ(long_size.error().kind(), IoKind::InvalidData) << long_size.error().text();
    // Nothing is decoded (or read) for an empty output.
    auto none = ppmd_unpack(PackedStream{"", packed.order, packed.memory}, 0);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(Ppmd7, RefusesPropertiesOutOfRangeBeforeAllocating) {
    struct Case {
        const char* name;
        std::uint32_t order;
        std::uint32_t memory;
        IoKind kind;
    };
    // The kind tells two refusals apart: properties outside the format are InvalidData, while
    // memory the format allows but this engine's cap does not is Other.
    const Case cases[] = {
        {"order 1", 1, 1u << 20, IoKind::InvalidData},
        {"order 65", 65, 1u << 20, IoKind::InvalidData},
        {"order 255", 255, 1u << 20, IoKind::InvalidData},
        {"memory below 2 KiB", 6, (1u << 11) - 1, IoKind::InvalidData},
        {"memory 0", 6, 0, IoKind::InvalidData},
        {"memory past the format's top", 6, 0xFFFFFFFFu, IoKind::InvalidData},
        {"memory at the format's top", 6, kPpmd7MaxMemory, IoKind::Other},
    };
    for (const auto& c : cases) {
        auto dec = make_ppmd7_decoder(std::make_unique<MemoryReader>(std::string(16, '\0')), c.order, c.memory, 100);
        ASSERT_FALSE(dec) << c.name;
        EXPECT_EQ(dec.error().kind(), c.kind) << c.name << ": " << dec.error().text();
    }
    // Widened before the shift, since 2 << 30 does not fit in a 32-bit int.
    EXPECT_LE(ppmd7_memory_cap(), std::uint64_t{2} << 30);
    // The smallest and largest orders are accepted.
    for (std::uint32_t order : {kPpmd7MinOrder, kPpmd7MaxOrder})
        EXPECT_TRUE(make_ppmd7_decoder(std::make_unique<MemoryReader>(""), order, kPpmd7MinMemory, 1));
}

TEST(Ppmd7, FailsCleanlyOnDamagedStreams) {
    TempDir dir;
    const std::string content = varied_content(100'000, 40);
    const PackedStream packed = ppmd_pack(dir, content, "PPMd:o=6:mem=1m");
    // The intact stream must decode first, so that the failures below can be put down to the
    // damage.
    ASSERT_TRUE(ppmd_unpack(packed, content.size()));

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string first_byte_set = packed.bytes;
    first_byte_set[0] = '\x01';
    std::string code_at_top = packed.bytes;
    // The first five bytes start the range decoder: a zero byte, then four bytes of code. Here the
    // code becomes 0xFFFFFFFF, equal to the starting range, and a valid code must lie below it.
    std::memset(code_at_top.data(), 0xFF, 5);
    // Puts the zero back so that the code is what gets refused, not the first byte, which has its
    // own case.
    code_at_top[0] = '\0';
    const Case cases[] = {
        {"empty", ""},
        {"only the first byte", packed.bytes.substr(0, 1)},
        {"cut in the start", packed.bytes.substr(0, 4)},
        {"cut in the middle", packed.bytes.substr(0, packed.bytes.size() / 2)},
        {"last byte missing", packed.bytes.substr(0, packed.bytes.size() - 1)},
        {"first byte not zero", first_byte_set},
        {"code starts at the top of the range", code_at_top},
    };
    for (const auto& c : cases) {
        auto out = ppmd_unpack(PackedStream{c.bytes, packed.order, packed.memory}, content.size());
        ASSERT_FALSE(out) << c.name;
        EXPECT_EQ(out.error().kind(), IoKind::InvalidData) << c.name << ": " << out.error().text();
    }
}

TEST(Ppmd7, RandomBytesNeverPassAsTheStream) {
    // Random packed data either fails or, by chance, decodes to something; with the final check of
    // the range decoder, a stream of the full declared size almost never passes.
    int failures = 0;
    for (std::uint32_t seed = 0; seed < 40; ++seed) {
        std::string bytes = pseudo_random(2'000, seed, false);
        // A stream must start with a zero byte; without this, nearly all the seeds would be
        // refused there and the model would not run.
        bytes[0] = '\0';
        // Orders go from 2 to 21 and memory from 2 KiB to 64 KiB, so a small model has to take
        // noise. Seed 23 gives order 5 and 1 << 16 bytes.
        auto out = ppmd_unpack(PackedStream{bytes, 2 + seed % 20, 1u << (11 + seed % 6)}, 100'000);
        if (!out) {
            ++failures;
            EXPECT_EQ(out.error().kind(), IoKind::InvalidData) << out.error().text();
        }
    }
    // An exact count works because the seeds are fixed: the outcome is the same on each run. A
    // change to pseudo_random() could alter it.
    EXPECT_EQ(failures, 40);
}

TEST(Ppmd7, SevenzReaderRefusesAbsurdProperties) {
    // The method id 03 04 01 with properties the 7z reader must refuse before decoding.
    struct Case {
        const char* name;
        std::string props;
        SevenzFailure::Kind kind;
    };
    // The properties are five bytes: the order, then the memory size as a little-endian 32-bit
    // number. "\x41" is order 65. Values the decoder cannot take are Unsupported, usable sizes
    // that are too large are MemoryLimit, and a wrong length, as in the last case with 1 + 3
    // bytes, is Other.
    const Case cases[] = {
        {"order 1", std::string("\x01", 1) + le32(1u << 20), SevenzFailure::Kind::Unsupported},
        {"order 65", std::string("\x41", 1) + le32(1u << 20), SevenzFailure::Kind::Unsupported},
        {"memory 1 KiB", std::string("\x06", 1) + le32(1024), SevenzFailure::Kind::Unsupported},
        {"memory past the format's top", std::string("\x06", 1) + le32(0xFFFFFFF0u), SevenzFailure::Kind::Unsupported},
        {"memory 3.75 GiB", std::string("\x06", 1) + le32(0xF0000000u), SevenzFailure::Kind::MemoryLimit},
        {"memory past the job's limit", std::string("\x06", 1) + le32(512u << 20), SevenzFailure::Kind::MemoryLimit},
        {"four bytes", std::string("\x06", 1) + le32(1u << 20).substr(0, 3), SevenzFailure::Kind::Other},
    };
    for (const auto& c : cases) {
        SevenzCoder coder;
        coder.method = 0x030401;
        coder.id_size = 3;
        coder.props.assign(as_bytes(c.props).begin(), as_bytes(c.props).end());
        std::vector<std::unique_ptr<Reader>> inputs;
        inputs.push_back(std::make_unique<MemoryReader>(std::string(64, '\0')));
        SevenzDecodeOptions options{};
        // 256 MiB, so the case asking for 512 MiB fails on this limit although its properties are
        // valid.
        options.memory_limit = 256 << 20;
        // The call takes over the inputs, so the vector and its reader are built anew for each
        // case.
        auto r = make_sevenz_coder(coder, std::move(inputs), options, 100);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << render_sevenz_failure(r.error());
    }
}

}  // namespace
}  // namespace ravelbox::test
