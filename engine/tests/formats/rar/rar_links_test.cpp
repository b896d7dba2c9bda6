// 4.x Unix links keep their target as the entry's data. A writer may compress that data like any
// file's; such a link must still list and extract as a link. No fixture has one, so a compressed
// file of a kept archive is turned into a link by its attributes (header CRC made right again):
// its decoded data, as bsdtar extracts it from the original, is then the target.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>

#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

unsigned u16_at(const std::string& b, std::size_t p) {
    return static_cast<unsigned char>(b[p]) | static_cast<unsigned>(static_cast<unsigned char>(b[p + 1])) << 8;
}

struct Mutation {
    bool damage_data = false;  // flip a bit in the middle of the link's packed data
};

// The 4.x file header named `name` made a Unix symbolic link, header CRCs made right again.
// Gives the bytes, or an empty string when no such header exists.
std::string made_link(std::string bytes, const std::string& name, Mutation m = {}) {
    std::size_t at = 7;
    bool found = false;
    while (at + 7 <= bytes.size()) {
        const unsigned type = static_cast<unsigned char>(bytes[at + 2]);
        const unsigned flags = u16_at(bytes, at + 3);
        const unsigned size = u16_at(bytes, at + 5);
        if (size < 7 || at + size > bytes.size()) break;
        std::uint64_t add = 0;
        if ((type == 0x74 || (flags & 0x8000)) && size >= 11) add = u16_at(bytes, at + 7) | std::uint64_t{u16_at(bytes, at + 9)} << 16;
        if (type == 0x74 && size >= 32 && bytes.compare(at + 32, name.size(), name) == 0 &&
            u16_at(bytes, at + 26) == name.size()) {
            found = true;
            bytes[at + 15] = 3;  // made on Unix
            const std::uint32_t attributes = 0120777;
            for (int i = 0; i < 4; ++i) bytes[at + 28 + i] = static_cast<char>(attributes >> (8 * i));
            if (m.damage_data) bytes[at + size + add / 2] ^= 0x10;
        }
        const auto crc = crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 2), size - 2) & 0xFFFF;
        bytes[at] = static_cast<char>(crc);
        bytes[at + 1] = static_cast<char>(crc >> 8);
        at += size + add;
    }
    return found ? bytes : std::string();
}

TEST(RarLinks, CompressedTargetMakesALink) {
    for (const char* file : {"rar_compress_normal.rar", "rar_compress_best.rar"}) {
        SCOPED_TRACE(file);
        TempDir dir;
        const fs::path original = fixtures() / "rar" / file;
        fs::create_directories(dir / "theirs");
        run_ok("bsdtar -xf " + quoted(original) + " -C " + quoted(dir / "theirs"));
        const std::string target = read_file(dir / "theirs" / "testdir" / "test.txt");
        const std::string linked = made_link(read_file(original), "testdir\\test.txt");
        ASSERT_FALSE(linked.empty());
        write_file(dir / "linked.rar", linked);

        JobProgress progress;
        auto listing = open_archive(dir / "linked.rar", ListingOptions{}, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        bool seen = false;
        for (const ArchiveEntry& e : listing->entries) {
            if (e.path != "testdir/test.txt") continue;
            seen = true;
            EXPECT_EQ(e.kind, EntryKind::Symlink);
            EXPECT_EQ(e.link_target, target);
        }
        EXPECT_TRUE(seen);

        fs::create_directories(dir / "ours");
        auto report = extract_with_engine(dir / "linked.rar", dir / "ours");
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().code << ": " << report->issues.front().detail;
        ASSERT_TRUE(fs::is_symlink(dir / "ours" / "testdir" / "test.txt"));
        EXPECT_EQ(fs::read_symlink(dir / "ours" / "testdir" / "test.txt").string(), target);
        // Everything else as bsdtar has it, and the entries after the link still decode.
        fs::remove(dir / "ours" / "testdir" / "test.txt");
        fs::remove(dir / "theirs" / "testdir" / "test.txt");
        expect_same_tree(dir / "ours", dir / "theirs", SnapshotOptions{.folder_times = false, .modes = false, .link_groups = false});
    }
}

// In a solid, encrypted archive the target is found in the middle of the stream: the listing,
// which passes over the files before it, still decodes it with the password it was given.
TEST(RarLinks, EncryptedTargetInASolidStream) {
    TempDir dir;
    const std::string linked = made_link(read_file(fixtures() / "rar" / "rar4_solid_encrypted.rar"), "b.txt");
    ASSERT_FALSE(linked.empty());
    write_file(dir / "linked.rar", linked);
    JobProgress progress;
    ListingOptions options;
    options.password = Password("password");
    auto listing = open_archive(dir / "linked.rar", options, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_EQ(listing->entries.size(), 4u);
    EXPECT_EQ(listing->entries[1].kind, EntryKind::Symlink);
    EXPECT_EQ(listing->entries[1].link_target, "This is from b.txt");

    auto report = extract_with_engine(dir / "linked.rar", dir.path(), Password("password"));
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().code << ": " << report->issues.front().detail;
    EXPECT_EQ(fs::read_symlink(dir / "b.txt").string(), "This is from b.txt");
    for (const char* name : {"a.txt", "c.txt", "d.txt"}) EXPECT_EQ(read_file(dir / name), std::string("This is from ") + name);
}

// A compressed link in the last volume of a set: its target is decoded like any file's data there,
// with the set opened from its first volume, whose first file bsdtar fails on.
TEST(RarLinks, CompressedTargetInAVolumeSet) {
    TempDir dir;
    fs::create_directories(dir / "set");
    fs::create_directories(dir / "theirs");
    for (int part = 1; part <= 4; ++part) {
        const std::string name = "rar_multivolume.part000" + std::to_string(part) + ".rar";
        std::string bytes = read_file(fixtures() / "rar" / name);
        if (part == 4) bytes = made_link(bytes, "testdir\\test.txt");
        ASSERT_FALSE(bytes.empty());
        write_file(dir / "set" / name, bytes);
    }
    // bsdtar cannot read this set past its first file; the same test.txt (same CRC) is in
    // rar_compress_normal.rar, which it reads.
    run_ok("bsdtar -xf " + quoted(fixtures() / "rar" / "rar_compress_normal.rar") + " -C " + quoted(dir / "theirs"));
    const std::string target = read_file(dir / "theirs" / "testdir" / "test.txt");
    ASSERT_FALSE(target.empty());

    JobProgress progress;
    auto listing = open_archive(dir / "set" / "rar_multivolume.part0001.rar", ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    bool listed = false;
    for (const ArchiveEntry& e : listing->entries) {
        if (e.path != "testdir/test.txt") continue;
        listed = true;
        EXPECT_EQ(e.kind, EntryKind::Symlink);
        EXPECT_EQ(e.link_target, target);
    }
    EXPECT_TRUE(listed);
    fs::create_directories(dir / "ours");
    auto report = extract_with_engine(dir / "set" / "rar_multivolume.part0001.rar", dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().code << ": " << report->issues.front().detail;
    EXPECT_EQ(fs::read_symlink(dir / "ours" / "testdir" / "test.txt").string(), target);
    EXPECT_EQ(read_file(dir / "ours" / "testdir" / "LibarchiveAddingTest.html"),
              read_file(dir / "theirs" / "testdir" / "LibarchiveAddingTest.html"));
}

// A compressed target that does not decode to its CRC is no target: the link is refused as one
// without a target, and never written as a file holding the damaged bytes.
TEST(RarLinks, DamagedCompressedTargetIsALinkWithoutTarget) {
    TempDir dir;
    const std::string linked = made_link(read_file(fixtures() / "rar" / "rar_compress_normal.rar"), "testdir\\test.txt", {.damage_data = true});
    ASSERT_FALSE(linked.empty());
    write_file(dir / "linked.rar", linked);
    fs::create_directories(dir / "ours");
    auto report = extract_with_engine(dir / "linked.rar", dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    ASSERT_EQ(report->issues.size(), 1u);
    EXPECT_EQ(report->issues.front().code, "corrupt");
    EXPECT_NE(report->issues.front().detail.find("link without target"), std::string::npos) << report->issues.front().detail;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "ours" / "testdir" / "test.txt")));
    EXPECT_EQ(read_file(dir / "ours" / "testdir" / "LibarchiveAddingTest.html").size(), 20111u);
}

}  // namespace
}  // namespace ravelbox::test
