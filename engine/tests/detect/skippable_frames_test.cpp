// zstd and lz4 files that begin with skippable frames (an index or a note that writers put before
// the data): detected by the frame after them, and decoded, as a single file or as a compressed
// tar, to what zstd -d and lz4 -d give. Skippable frames alone, or a first real frame beyond the
// bytes detection reads, are no compressed file.
#include <gtest/gtest.h>

#include "ravelbox/detect.h"
#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
#include "common/source.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// A skippable frame: magic 0x184D2A50 + nibble, 32-bit little-endian length, that many bytes.
std::string skippable(unsigned nibble, std::size_t length) {
    std::string frame = {static_cast<char>(0x50 | nibble), '\x2A', '\x4D', '\x18'};
    for (int i = 0; i < 4; ++i) frame += static_cast<char>((length >> (8 * i)) & 0xFF);
    return frame + std::string(length, 'n');
}

const std::string kOne = skippable(0, 4);
const std::string kSeveral = skippable(0, 0) + skippable(0xA, 4) + skippable(0xF, 100);
const std::string kBeyondHeader = skippable(0, 600);

struct Compressor {
    std::string name;  // the tool, and the extension
    std::string short_name;
};
const Compressor kCompressors[] = {{"zstd", "zst"}, {"lz4", "lz4"}};

std::string detected(const fs::path& path) {
    auto source = discover_volumes(path);
    if (!source) return "no source";
    auto result = detect_format(*source);
    if (!result) return std::string(error_code(result.error()));
    std::string out = result->format == ArchiveFormat::Tar ? "Tar" : result->format == ArchiveFormat::Stream ? "Stream" : "other";
    if (result->compression) out += "/" + std::string(short_name(*result->compression));
    return out;
}

JobReport extract_to(const fs::path& archive, const fs::path& dest) {
    auto report = extract_with_engine(archive, dest);
    EXPECT_TRUE(report) << error_message(report.error());
    return report ? *report : JobReport{};
}

TEST(SkippableFrames, DetectedByTheFrameAfterThem) {
    TempDir dir;
    write_file(dir / "hi.txt", "hi\n");
    for (const Compressor& c : kCompressors) {
        SCOPED_TRACE(c.name);
        const std::string data = run_ok(c.name + " -q -c hi.txt", dir.path());
        const struct {
            std::string file;
            std::string bytes;
            std::string expected;
        } cases[] = {
            {"one." + c.short_name, kOne + data, "Stream/" + c.short_name},
            {"several." + c.short_name, kSeveral + data, "Stream/" + c.short_name},
            {"beyond." + c.short_name, kBeyondHeader + data, "not_archive"},
            {"only." + c.short_name, kSeveral, "not_archive"},
            {"cut." + c.short_name, kOne.substr(0, 10), "not_archive"},
        };
        for (const auto& k : cases) {
            write_file(dir / k.file, k.bytes);
            EXPECT_EQ(detected(dir / k.file), k.expected) << k.file;
        }
    }
}

TEST(SkippableFrames, DecodeAsTheToolsDo) {
    TempDir dir;
    fs::create_directories(dir / "src" / "top" / "sub");
    write_file(dir / "src" / "top" / "a.txt", "alpha\n");
    write_file(dir / "src" / "top" / "sub" / "b.bin", pseudo_random(200000, 5));
    write_file(dir / "note.txt", pseudo_random(100000, 6, true));
    for (const Compressor& c : kCompressors) {
        SCOPED_TRACE(c.name);
        // A single file, and a tar, each behind several skippable frames.
        const fs::path single = dir / ("note.txt." + c.short_name);
        write_file(single, kSeveral + run_ok(c.name + " -q -c note.txt", dir.path()));
        const fs::path tar = dir / ("t.tar." + c.short_name);
        write_file(tar, kOne + run_ok("tar -cf - -C src top | " + c.name + " -q -c", dir.path()));
        EXPECT_EQ(detected(tar), "Tar/" + c.short_name);

        const fs::path out = dir / ("out-" + c.name);
        JobReport report = extract_to(single, out);
        EXPECT_TRUE(report.issues.empty());
        EXPECT_EQ(read_file(out / "note.txt"), run_ok(c.name + " -d -q -c " + shell_quote(single.native())));

        const fs::path ours = dir / ("tar-" + c.name);
        report = extract_to(tar, ours);
        EXPECT_TRUE(report.issues.empty());
        const fs::path ref = dir / ("ref-" + c.name);
        fs::create_directories(ref);
        run_ok(c.name + " -d -q -c " + shell_quote(tar.native()) + " | tar -xf -", ref);
        expect_same_tree(ours, ref);
    }
}

}  // namespace
}  // namespace ravelbox::test
