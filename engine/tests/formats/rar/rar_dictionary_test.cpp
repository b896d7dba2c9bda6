// The window a RAR entry is decoded with, against the memory limit: a solid archive needs its
// whole dictionary, a file that is not solid no more than its own size. Kept 5.x archives with
// their headers' dictionary raised (header CRCs made right again) stand in for archives that
// declare large dictionaries.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/memory_limit.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

std::uint64_t vint_at(const std::string& b, std::size_t& p) {
    std::uint64_t v = 0;
    for (unsigned shift = 0; p < b.size(); shift += 7) {
        const auto byte = static_cast<unsigned char>(b[p++]);
        v |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
    }
    return v;
}

// Every 5.x file header of `bytes` with its dictionary set to 128 KiB << shift (shift below 16,
// so the two-byte field keeps its length).
std::string with_dictionary(std::string bytes, unsigned shift) {
    std::size_t at = 8;
    int patched = 0;
    while (at + 7 <= bytes.size()) {
        std::size_t p = at + 4;
        const std::uint64_t size = vint_at(bytes, p);
        const std::size_t body = p;
        const std::uint64_t type = vint_at(bytes, p);
        const std::uint64_t flags = vint_at(bytes, p);
        if (flags & 1) (void)vint_at(bytes, p);
        const std::uint64_t data = (flags & 2) ? vint_at(bytes, p) : 0;
        if (type == 2) {
            const std::uint64_t file_flags = vint_at(bytes, p);
            (void)vint_at(bytes, p);  // unpacked size
            (void)vint_at(bytes, p);  // attributes
            if (file_flags & 2) p += 4;
            if (file_flags & 4) p += 4;
            const std::size_t info_at = p;
            std::uint64_t info = vint_at(bytes, p);
            EXPECT_EQ(p - info_at, 2u);
            info = (info & ~(std::uint64_t{0x1F} << 10)) | std::uint64_t{shift} << 10;
            bytes[info_at] = static_cast<char>((info & 0x7F) | 0x80);
            bytes[info_at + 1] = static_cast<char>(info >> 7);
            const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), static_cast<uInt>(body - at - 4 + size));
            for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(crc >> (8 * i));
            ++patched;
        }
        if (type == 5) break;
        at = body + size + data;
    }
    EXPECT_GT(patched, 0);
    return bytes;
}

TEST(RarDictionary, WindowFollowsTheMemoryRule) {
    struct Case {
        const char* archive;
        unsigned shift;  // dictionary 128 KiB << shift
        std::uint64_t limit;
        bool fits;
    };
    const Case cases[] = {
        // Not solid: each file needs a window of its own size only, whatever the header says.
        {"rar5_compressed.rar", 13, 256ull << 20, true},
        {"rar5_multiple_files.rar", 13, 256ull << 20, true},
        // Solid: the whole dictionary is the window, refused past the limit before it is allocated.
        {"rar5_solid.rar", 13, 256ull << 20, false},
        // Past the 64 MiB the borrowed decoder once held, within the limit.
        {"rar5_solid.rar", 10, 256ull << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " << " + std::to_string(c.shift));
        TempDir dir;
        write_file(dir / "large.rar", with_dictionary(read_file(fixtures() / "rar" / c.archive), c.shift));
        fs::create_directories(dir / "ours");
        fs::create_directories(dir / "theirs");
        MemoryLimit limit(c.limit);
        auto report = extract_with_engine(dir / "large.rar", dir / "ours");
        if (!c.fits) {
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error().kind(), EngineError::Kind::LimitExceeded) << error_message(report.error());
            continue;
        }
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().code << ": " << report->issues.front().detail;
        run_ok("bsdtar -xf " + quoted(fixtures() / "rar" / c.archive) + " -C " + quoted(dir / "theirs"));
        expect_same_tree(dir / "ours", dir / "theirs", SnapshotOptions{.folder_times = false, .modes = false, .link_groups = false});
    }
}

// `bytes` (a 4.x archive) with its first file's block twice, so that the archive has two files
// and is extracted on the worker pool.
std::string with_first_file_twice(const std::string& bytes) {
    std::size_t at = 7;
    while (at + 11 <= bytes.size()) {
        auto u16 = [&](std::size_t p) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[p]) | static_cast<unsigned char>(bytes[p + 1]) << 8); };
        const auto type = static_cast<unsigned char>(bytes[at + 2]);
        const std::size_t head = u16(at + 5);
        const std::size_t data = (type == 0x74 || (u16(at + 3) & 0x8000)) ? u16(at + 7) | u16(at + 9) << 16 : 0;
        if (type == 0x74) return bytes.substr(0, at + head + data) + bytes.substr(at);
        at += head + data;
    }
    ADD_FAILURE() << "no file block";
    return bytes;
}

// A 2.9 PPMd block names the memory of its model only inside the data (25 MiB here, over a
// 4 MiB dictionary): past the limit that is the limit's refusal, naming the need and the limit,
// whether the file is decoded on the walk or on a worker; the archive is never called damaged.
TEST(RarDictionary, PpmdModelPastTheLimitIsTheLimitsRefusal) {
    const std::string original = read_file(fixtures() / "rar" / "rar_ppmd_lzss_conversion.rar");
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two files" : "one file");
        TempDir dir;
        write_file(dir / "ppmd.rar", twice ? with_first_file_twice(original) : original);
        fs::create_directories(dir / "out");
        MemoryLimit limit(16ull << 20);
        auto report = extract_with_engine(dir / "ppmd.rar", dir / "out");
        ASSERT_FALSE(report) << (report->issues.empty() ? "no issue" : report->issues.front().detail);
        EXPECT_EQ(report.error().kind(), EngineError::Kind::LimitExceeded) << error_message(report.error());
        EXPECT_EQ(report.error().text(), "decoding needs 25 MiB of memory, more than the 16 MiB allowed");
    }
}

}  // namespace
}  // namespace ravelbox::test
