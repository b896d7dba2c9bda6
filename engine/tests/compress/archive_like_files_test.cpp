// Files whose contents only begin like a cpio or tar archive (a CSV of numbers, a log line),
// compressed as single files, open and extract as the files they are; real compressed archives
// that break after a good first header stay damaged.
#include <gtest/gtest.h>

#include <string>

#include "compress/compress_fixture.h"
#include "formats/cpio/cpio_craft.h"
#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

constexpr CompressTarget kSingleTargets[] = {CompressTarget::Gz,  CompressTarget::Xz,  CompressTarget::Zst,
                                             CompressTarget::Bz2, CompressTarget::Lz4, CompressTarget::Br};

// 512 bytes of text with "ustar" where a tar header has its magic, and no valid checksum.
std::string ustar_lookalike() {
    std::string out = pseudo_random(512, 11, true);
    out.replace(257, 5, "ustar");
    return out + "and more text after it\n";
}

struct LookalikeCase {
    const char* name;
    std::string contents;
};

Result<ArchiveListing> open_path(const fs::path& path) {
    JobProgress progress;
    return open_archive(path, ListingOptions{}, progress);
}

TEST(ArchiveLikeFiles, CompressedSingleFilesOpenAsThemselves) {
    const LookalikeCase cases[] = {
        {"magic-only", "070701"},
        {"numbers.csv", "070701,070702,070707\n1,2,3\n4,5,6\n"},
        {"crc.log", "070702 12:00:01 started\n" + pseudo_random(3000, 5, true)},
        {"odc.txt", "070707" + pseudo_random(20'000, 6)},
        {"ustar.txt", ustar_lookalike()},
    };
    for (const LookalikeCase& c : cases) {
        for (const CompressTarget target : kSingleTargets) {
            SCOPED_TRACE(std::string(c.name) + " " + std::string(compress_target_name(target)));
            TempDir dir;
            write_file(dir / c.name, c.contents);
            JobProgress progress;
            auto written = compress_job(options_for({dir / c.name}, dir / "out", target), progress);
            ASSERT_TRUE(written) << error_message(written.error());

            auto listing = open_path(written->output);
            ASSERT_TRUE(listing) << error_message(listing.error());
            EXPECT_EQ(listing->format, ArchiveFormat::Stream);
            EXPECT_FALSE(listing->damaged);
            ASSERT_EQ(listing->entries.size(), 1u);
            EXPECT_EQ(listing->entries[0].path, c.name);

            ExtractOptions options;
            options.dest = dir / "back";
            options.folder_mode = FolderMode::Never;
            JobProgress job;
            auto report = extract_archive(*listing, options, job);
            ASSERT_TRUE(report) << error_message(report.error());
            EXPECT_TRUE(report->issues.empty());
            EXPECT_EQ(read_file(dir / "back" / c.name), c.contents);
        }
    }
}

// Compressed as a single file by our own job, so that the archive is exactly these bytes.
fs::path compressed(const TempDir& dir, const std::string& name, const std::string& contents) {
    write_file(dir / name, contents);
    JobProgress progress;
    auto written = compress_job(options_for({dir / name}, dir / "out", CompressTarget::Gz), progress);
    EXPECT_TRUE(written) << error_message(written.error());
    return written ? written->output : fs::path();
}

TEST(ArchiveLikeFiles, RealArchivesDamagedAfterTheFirstHeaderStayDamaged) {
    TempDir dir;
    // cpio: the second record's size field is not hexadecimal.
    std::string second = newc(Record{"b.txt", "second\n"});
    second.replace(54, 8, "0000000z");
    auto cpio = open_path(compressed(dir, "bad-second.cpio", newc(Record{"a.txt", "first\n"}) + second + newc_trailer()));
    ASSERT_TRUE(cpio) << error_message(cpio.error());
    EXPECT_EQ(cpio->format, ArchiveFormat::Cpio);
    ASSERT_EQ(cpio->entries.size(), 1u);
    EXPECT_EQ(cpio->entries[0].path, "a.txt");
    EXPECT_EQ(cpio->damaged, "archive is damaged: bad cpio header");

    // cpio: a good first header whose data is cut short lists nothing and fails as damaged.
    const std::string whole = newc(Record{"a.txt", std::string(1000, 'a')});
    auto cut = open_path(compressed(dir, "cut.cpio", whole.substr(0, 300)));
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind(), EngineError::Kind::Corrupt) << error_message(cut.error());

    // tar: the second header's checksum does not match.
    write_file(dir / "tree" / "a.txt", "first\n");
    write_file(dir / "tree" / "b.txt", "second\n");
    run_ok("tar --format=ustar -cf plain.tar -C tree a.txt b.txt", dir.path());
    std::string tar = read_file(dir / "plain.tar");
    tar[1024 + 148] = '9';
    auto tarred = open_path(compressed(dir, "bad-second.tar", tar));
    ASSERT_TRUE(tarred) << error_message(tarred.error());
    EXPECT_EQ(tarred->format, ArchiveFormat::Tar);
    ASSERT_EQ(tarred->entries.size(), 1u);
    EXPECT_TRUE(tarred->damaged);

    // tar: a good first header whose data is cut short stays a damaged tar.
    auto tar_cut = open_path(compressed(dir, "cut.tar", read_file(dir / "plain.tar").substr(0, 515)));
    ASSERT_TRUE(tar_cut) << error_message(tar_cut.error());
    EXPECT_EQ(tar_cut->format, ArchiveFormat::Tar);
    EXPECT_TRUE(tar_cut->damaged);
}

}  // namespace
}  // namespace ravelbox::test
