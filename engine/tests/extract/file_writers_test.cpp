// Compressed tar archives, whose small files are written by threads of their own while the
// archive is decoded: the tree is the one the archive's order gives, as GNU tar makes it.
#include <gtest/gtest.h>

#include <algorithm>

#include "extract/extract_listing.h"
#include "ravelbox/extract.h"
#include "support/tar_maker.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_ok;
using test::shell_quote;

// Text on one line, as a member line holds it.
std::string one_line(std::size_t size, std::uint32_t seed) {
    std::string text = test::pseudo_random(size, seed, true);
    std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\t' || c == '\r'; }, ' ');
    return text;
}

// The same names written again and again between many other files, as links, and as a large file.
std::vector<std::string> repeated_paths() {
    std::vector<std::string> members = {"d\ttop", "d\ttop/many", "f\ttop/a\tv1", "f\ttop/b\tfirst b"};
    for (int i = 0; i < 300; ++i) {
        members.push_back("f\ttop/many/f" + std::to_string(i) + "\t" + one_line(100 + i * 37, i));
        if (i == 100) members.push_back("f\ttop/a\tv2");
    }
    members.push_back("f\ttop/a\tv3");
    members.push_back("h\ttop/ha\ttop/a");
    members.push_back("f\ttop/big\t" + one_line(3 << 20, 7));
    members.push_back("f\ttop/b\tsecond b");
    members.push_back("l\ttop/la\ta");
    return members;
}

TEST(CompressedTarWriters, RepeatedPathsFollowTheArchiveOrder) {
    test::TempDir dir;
    test::make_tar(dir / "a.tar", repeated_paths());
    for (const char* tool : {"gzip", "bzip2", "xz"}) {
        const fs::path archive = dir / (std::string("a.tar.") + tool);
        run_ok(std::string(tool) + " -c a.tar > " + shell_quote(archive.filename().native()), dir.path());
        test::TempDir work;
        fs::create_directories(work / "ref");
        run_ok("tar -xf " + shell_quote(archive.native()), work / "ref");
        for (const auto policy : {ConflictPolicy::Overwrite, ConflictPolicy::Rename}) {
            const fs::path ours = work / (policy == ConflictPolicy::Rename ? "renamed" : "ours");
            ExtractOptions options;
            options.dest = ours;
            options.folder_mode = FolderMode::Never;
            options.conflict = policy;
            JobProgress progress;
            auto report = extract_archive(test::listing_of(archive), options, progress);
            ASSERT_TRUE(report) << tool << ": " << error_message(report.error());
            EXPECT_TRUE(report->issues.empty()) << tool << ": " << report->issues.front().detail;
            if (policy == ConflictPolicy::Overwrite) {
                test::SnapshotOptions compare;
                compare.folder_times = false;  // GNU tar restamps a folder whose files came twice
                test::expect_same_tree(ours, work / "ref", compare);
            } else {
                // Each later copy takes the next free name, in the archive's order.
                EXPECT_EQ(read_file(ours / "top" / "a"), "v1") << tool;
                EXPECT_EQ(read_file(ours / "top" / "a 2"), "v2") << tool;
                EXPECT_EQ(read_file(ours / "top" / "a 3"), "v3") << tool;
                EXPECT_EQ(read_file(ours / "top" / "b 2"), "second b") << tool;
            }
        }
    }
}

// A file the threads cannot write is that entry's issue and the rest is written; a cancel while
// files are queued ends the job as cancelled and leaves nothing of it behind.
TEST(CompressedTarWriters, FailuresOnTheWritingThreads) {
    test::TempDir dir;
    std::vector<std::string> members = {"d\ttop"};
    for (int i = 0; i < 2000; ++i) {
        members.push_back("f\ttop/f" + std::to_string(i) + "\t" + one_line(50 + i % 700, i));
        if (i == 120) members.push_back("f\ttop/" + std::string(300, 'n') + "\tname too long for the file system");
    }
    test::make_tar(dir / "a.tar", members);
    run_ok("xz -c a.tar > a.tar.xz", dir.path());
    const ArchiveListing listing = test::listing_of(dir / "a.tar.xz");
    for (const bool cancel : {false, true}) {
        test::TempDir out;
        ExtractOptions options;
        options.dest = out / "x";
        options.folder_mode = FolderMode::Never;
        JobProgress progress;
        if (cancel) {
            progress.test_hook = [&](JobPoint point, std::uint64_t count) {
                if (point == JobPoint::FileDone && count == 5) progress.cancel = true;
            };
        }
        auto report = extract_archive(listing, options, progress);
        if (!cancel) {
            ASSERT_TRUE(report) << error_message(report.error());
            ASSERT_EQ(report->issues.size(), 1U);
            EXPECT_NE(report->issues.front().path.find("nnnn"), std::string::npos);
            EXPECT_EQ(report->files, 2000U);
            EXPECT_EQ(read_file(out / "x" / "top" / "f1999"), one_line(50 + 1999 % 700, 1999));
        } else {
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error().kind(), EngineError::Kind::Cancelled);
            EXPECT_FALSE(fs::exists(out / "x"));
        }
    }
}

}  // namespace
}  // namespace ravelbox
