// Archives built byte by byte that lie about sizes, counts, checksums and coders: each must give a
// clean error, never a crash or an allocation sized by the lie.
#include <gtest/gtest.h>

#include "formats/sevenz/sevenz_header.h"
#include "formats/sevenz/sevenz_listing.h"
#include "formats/sevenz/sevenz_test_util.h"
#include "common/source.h"
#include "support/memory_limit.h"

namespace ravelbox {
namespace {

using test::sevenz_number;
using test::le32;
using test::crc_of;

const std::string kData = "hello, hostile world";

std::string name_prop(const std::string& ascii) {
    std::string body = std::string(1, '\0');  // not external
    for (char c : ascii) body += std::string{c, '\0'};
    body += std::string(2, '\0');
    return "\x11" + sevenz_number(body.size()) + body;
}

// A header for one file in one block of the given coder bytes.
struct Layout {
    std::uint64_t pack_size = kData.size();
    std::string folder = std::string("\x01\x01\x00", 3);  // one simple coder: Copy
    std::uint64_t unpack_size = kData.size();
    std::uint32_t crc = crc_of(kData);
    std::uint64_t num_files = 1;
};

std::string header_of(const Layout& l) {
    std::string h = "\x01\x04";
    h += "\x06" + sevenz_number(0) + sevenz_number(1) + "\x09" + sevenz_number(l.pack_size) + std::string(1, '\0');
    h += "\x07\x0B" + sevenz_number(1) + std::string(1, '\0') + l.folder + "\x0C" + sevenz_number(l.unpack_size) +
         std::string(1, '\0');
    h += "\x08\x0A\x01" + le32(l.crc) + std::string(1, '\0');
    h += std::string(1, '\0');  // end of streams
    h += "\x05" + sevenz_number(l.num_files) + name_prop("f") + std::string(1, '\0');
    h += std::string(1, '\0');  // end of header
    return h;
}

struct Outcome {
    std::optional<SevenzFailure> failure;
    std::string data;
};

Outcome decode(const std::string& archive, std::uint64_t memory_limit = 0) {
    Outcome out;
    auto source = make_memory_source(std::vector<std::byte>(as_bytes(archive).begin(), as_bytes(archive).end()));
    SevenzDecodeOptions options;
    options.memory_limit = memory_limit;
    auto parsed = read_sevenz_archive(*source, options);
    if (!parsed) {
        out.failure = parsed.error();
        return out;
    }
    for (std::size_t b = 0; b < parsed->folders.size() && !out.failure; ++b) {
        auto r = decode_sevenz_block(*parsed, b, *source, options, [&](std::size_t, SevenzFileReader& data) {
            std::vector<std::byte> bytes;
            if (data.read_to_end(bytes, 1 << 20)) out.data += as_chars(bytes);
            return SevenzAnswer::Continue;
        });
        if (!r) out.failure = r.error();
    }
    return out;
}

TEST(SevenzHostile, WellFormedBaselineDecodes) {
    const Outcome o = decode(test::raw_sevenz(kData, header_of({})));
    ASSERT_FALSE(o.failure) << render_sevenz_failure(*o.failure);
    EXPECT_EQ(o.data, kData);
}

TEST(SevenzHostile, LiesGiveCleanErrors) {
    // The PPMd case names the limit; the machine's own would vary.
    test::MemoryLimit limit(std::uint64_t{1} << 30);
    struct Case {
        const char* name;
        std::string archive;
        std::string expected;  // the message the user sees
    };
    auto with = [](auto change) {
        Layout l;
        change(l);
        return test::raw_sevenz(kData, header_of(l));
    };
    std::string bad_header_crc = test::raw_sevenz(kData, header_of({}));
    bad_header_crc.back() = '\x07';
    std::string truncated = test::raw_sevenz(kData, header_of({}));
    truncated.resize(truncated.size() - 5);
    std::string newer_version = test::raw_sevenz(kData, header_of({}));
    newer_version[6] = '\x01';
    const Case cases[] = {
        {"PackedSizeBeyondFile", with([](Layout& l) { l.pack_size = 1u << 30; }),
         "archive is damaged: Other(\"packed data lies beyond the end of the archive\")"},
        {"HugeFileCount", with([](Layout& l) { l.num_files = std::uint64_t{1} << 40; }),
         "archive is damaged: Other(\"too many files\")"},
        {"FileCountAboveBlocks", with([](Layout& l) { l.num_files = 3; }),
         "archive is damaged: Other(\"file name is not terminated\")"},
        {"UnpackSizeLongerThanData", with([](Layout& l) { l.unpack_size = kData.size() + 10; }),
         "archive is damaged: Other(\"decoded block size does not match its declared size\")"},
        {"FileCrcWrong", with([](Layout& l) { l.crc ^= 1; }), "archive is damaged: ChecksumVerificationFailed"},
        {"NextHeaderCrcWrong", bad_header_crc, "archive is damaged: NextHeaderCrcMismatch"},
        {"Truncated", truncated, "archive is damaged: Other(\"the archive ends before its header\")"},
        {"NewerMajorVersion", newer_version, "archive is damaged: UnsupportedVersion { major: 1, minor: 4 }"},
        {"UnknownCoder", with([](Layout& l) { l.folder = std::string("\x01\x03\x3F\x01\x02", 5); }),
         "unsupported: method 3F0102"},
        // PPMd asking for 3.75 GiB of model memory.
        {"PpmdMemory", with([](Layout& l) { l.folder = std::string("\x01\x23\x03\x04\x01\x05\x06\x00\x00\x00\xF0", 11); }),
         "extraction limit exceeded: decoding needs 3840 MiB of memory, more than the 1024 MiB allowed"},
        // Three Copy coders where the second and third feed each other: a loop off the main path.
        {"CoderLoop",
         with([](Layout& l) {
             l.folder = std::string("\x03\x01\x00\x01\x00\x01\x00", 7) + sevenz_number(1) + sevenz_number(2) +
                        sevenz_number(2) + sevenz_number(1);
             l.unpack_size = kData.size();
         }),
         "archive is damaged: Other(\"coder not connected\")"},
        {"BindPairOutOfRange",
         with([](Layout& l) {
             l.folder = std::string("\x02\x01\x00\x01\x00", 5) + sevenz_number(0) + sevenz_number(9);
         }),
         "archive is damaged: Other(\"coder stream out of range\")"},
        {"TooManyCoders", with([](Layout& l) { l.folder = sevenz_number(1000); }),
         "archive is damaged: Other(\"bad number of coders\")"},
        {"LzmaPropertiesCut", with([](Layout& l) { l.folder = std::string("\x01\x23\x03\x01\x01\x02\x5D\x00", 8); }),
         "archive is damaged: Other(\"bad LZMA properties\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = decode(c.archive);
        ASSERT_TRUE(o.failure);
        EXPECT_EQ(error_message(sevenz_error(*o.failure, false)), c.expected);
    }
}

// An LZMA2 block claiming a 4 GiB dictionary: the dictionary is capped by the block's output, so a
// small block costs little memory and decodes; a block declaring a huge output needs the whole
// dictionary, which is refused as a limit, naming the need, when over the memory limit.
TEST(SevenzHostile, AbsurdDictionary) {
    const std::string lzma2_stored = std::string("\x01\x00", 2) + static_cast<char>(kData.size() - 1) + kData +
                                     std::string(1, '\0');
    Layout l;
    l.pack_size = lzma2_stored.size();
    l.folder = std::string("\x01\x21\x21\x01\x28", 5);  // LZMA2, dictionary property 40
    const std::string archive = test::raw_sevenz(lzma2_stored, header_of(l));
    l.unpack_size = std::uint64_t{1} << 40;
    const Outcome small_limit = decode(test::raw_sevenz(lzma2_stored, header_of(l)), 64 << 20);
    ASSERT_TRUE(small_limit.failure);
    EXPECT_EQ(error_message(sevenz_error(*small_limit.failure, false)),
              "extraction limit exceeded: decoding needs 4097 MiB of memory, more than the 64 MiB allowed");
    const Outcome normal = decode(archive);
    ASSERT_FALSE(normal.failure) << render_sevenz_failure(*normal.failure);
    EXPECT_EQ(normal.data, kData);
}

}  // namespace
}  // namespace ravelbox
