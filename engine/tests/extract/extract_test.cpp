// The whole job over real archives: the destination plan, the conflict policies against GNU tar,
// hostile archives, the limits, cancellation, test runs and the origin attribute.
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <map>

#include "ravelbox/extract.h"
#include "extract/extract_fixture.h"
#include "extract/extract_listing.h"
#include "support/tar_maker.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
#include "common/source.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::make_tar;
using test::names_in;
using test::read_file;
using test::run_ok;
using test::shell_quote;
using test::write_file;

struct Extracted {
    Result<JobReport> report;
    JobProgress progress;
};

Result<JobReport> extract(const fs::path& archive, ExtractOptions options) {
    JobProgress progress;
    return extract_archive(test::listing_of(archive), options, progress);
}

ExtractOptions to(const fs::path& dest, FolderMode mode = FolderMode::Smart,
                  ConflictPolicy policy = ConflictPolicy::Rename) {
    ExtractOptions o;
    o.dest = dest;
    o.folder_mode = mode;
    o.conflict = policy;
    return o;
}

TEST(ExtractPlan, FolderModesAndSelectionsDecideWhereEntriesGo) {
    test::TempDir dir;
    make_tar(dir / "two.tar", {"f\ta.txt\tA", "f\tb.txt\tB"});
    make_tar(dir / "docs.tar", {"d\tDocs", "f\tDocs/a.txt\tA", "f\tDocs/b.txt\tB", "d\tDocs/Guide",
                                "f\tDocs/Guide/g1.txt\tG1", "f\tDocs/Guide/g2.txt\tG2"});
    struct Case {
        std::string name;
        std::string archive;
        FolderMode mode;
        std::optional<std::vector<std::uint64_t>> selection;
        std::vector<std::string> tree;  // below dest
        std::string output;             // below dest
    };
    const std::vector<std::string> docs_tree = {"Docs", "Docs/Guide", "Docs/Guide/g1.txt", "Docs/Guide/g2.txt",
                                                "Docs/a.txt", "Docs/b.txt"};
    const Case cases[] = {
        {"smart two names", "two.tar", FolderMode::Smart, std::nullopt, {"two", "two/a.txt", "two/b.txt"}, "two"},
        {"smart one folder", "docs.tar", FolderMode::Smart, std::nullopt, docs_tree, "Docs"},
        {"never", "two.tar", FolderMode::Never, std::nullopt, {"a.txt", "b.txt"}, ""},
        {"always",
         "docs.tar",
         FolderMode::Always,
         std::nullopt,
         {"docs", "docs/Docs", "docs/Docs/Guide", "docs/Docs/Guide/g1.txt", "docs/Docs/Guide/g2.txt",
          "docs/Docs/a.txt", "docs/Docs/b.txt"},
         "docs"},
        {"selection drops shared folders", "docs.tar", FolderMode::Always, std::vector<std::uint64_t>{4, 5},
         {"g1.txt", "g2.txt"}, ""},
        {"one selected file", "docs.tar", FolderMode::Smart, std::vector<std::uint64_t>{2}, {"b.txt"}, "b.txt"},
    };
    for (const auto& c : cases) {
        test::TempDir out;
        auto options = to(out / "dest", c.mode);
        options.selection = c.selection;
        auto report = extract(dir / c.archive, options);
        ASSERT_TRUE(report) << c.name << ": " << error_message(report.error());
        EXPECT_EQ(names_in(out / "dest"), c.tree) << c.name;
        EXPECT_EQ(report->output, c.output.empty() ? out / "dest" : out / "dest" / c.output) << c.name;
        EXPECT_TRUE(report->issues.empty()) << c.name;
    }
}

TEST(ExtractPlan, NothingToExtractCreatesNothing) {
    test::TempDir dir;
    make_tar(dir / "a.tar", {"f\ta.txt\tA", "f\t__MACOSX/._a.txt\tjunk", "f\t.DS_Store\tjunk"});
    auto none = to(dir / "dest");
    none.selection = std::vector<std::uint64_t>{};
    auto report = extract(dir / "a.tar", none);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->files + report->dirs + report->failed, 0u);
    EXPECT_EQ(report->output, dir / "dest");
    EXPECT_FALSE(fs::exists(dir / "dest"));

    auto junk = to(dir / "dest");
    junk.skip_junk = true;
    junk.selection = std::vector<std::uint64_t>{1, 2};
    report = extract(dir / "a.tar", junk);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->files, 0u);
    EXPECT_FALSE(fs::exists(dir / "dest"));
}

TEST(ExtractPlan, RenamedTopLevelNamesAndFolders) {
    test::TempDir dir;
    make_tar(dir / "docs.tar", {"d\tDocs", "f\tDocs/a.txt\tnew"});
    make_tar(dir / "Photos.tar", {"f\tp1\t1", "f\tp2\t2"});
    fs::create_directories(dir / "dest" / "Docs");
    write_file(dir / "dest" / "Docs" / "a.txt", "old");
    fs::create_directories(dir / "dest" / "Photos");

    auto report = extract(dir / "docs.tar", to(dir / "dest"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->output, dir / "dest" / "Docs 2");
    EXPECT_EQ(read_file(dir / "dest" / "Docs 2" / "a.txt"), "new");
    EXPECT_EQ(read_file(dir / "dest" / "Docs" / "a.txt"), "old");

    report = extract(dir / "Photos.tar", to(dir / "dest"));
    ASSERT_TRUE(report);
    EXPECT_EQ(report->output, dir / "dest" / "Photos 2");
    EXPECT_EQ(names_in(dir / "dest" / "Photos 2"), (std::vector<std::string>{"p1", "p2"}));
}

// Overwrite and skip against GNU tar extracting into the same existing tree.
TEST(ExtractConflicts, OverwriteAndSkipMatchGnuTar) {
    test::TempDir dir;
    make_tar(dir / "a.tar", {"d\ttop", "f\ttop/same\tnew same", "f\ttop/fresh\tfresh", "d\ttop/sub",
                             "f\ttop/sub/deep\tnew deep", "l\ttop/link\tsame"});
    const struct {
        ConflictPolicy policy;
        std::string tar_option;
    } cases[] = {{ConflictPolicy::Overwrite, ""}, {ConflictPolicy::Skip, "--skip-old-files"}};
    for (const auto& c : cases) {
        test::TempDir work;
        for (const char* side : {"ours", "ref"}) {
            fs::create_directories(work / side / "top" / "sub");
            write_file(work / side / "top" / "same", "old same");
            write_file(work / side / "top" / "sub" / "deep", "old deep");
            write_file(work / side / "top" / "extra", "kept");
            write_file(work / side / "top" / "link", "a file where the link goes");
        }
        run_ok("tar " + c.tar_option + " -xf " + shell_quote((dir / "a.tar").native()), work / "ref");
        auto report = extract(dir / "a.tar", to(work / "ours", FolderMode::Never, c.policy));
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty());
        test::SnapshotOptions compare;
        compare.folder_times = false;  // GNU tar also restamps folders that existed before
        test::expect_same_tree(work / "ours", work / "ref", compare);
        EXPECT_EQ(report->skipped, c.policy == ConflictPolicy::Skip ? 2u : 0u);
    }
}

TEST(ExtractConflicts, StreamOutputUnderEachPolicy) {
    test::TempDir dir;
    write_file(dir / "data.bin", "new data");
    run_ok("gzip -k " + shell_quote((dir / "data.bin").native()));
    fs::create_directory(dir / "dest");
    write_file(dir / "dest" / "data.bin", "old");
    auto skip = extract(dir / "data.bin.gz", to(dir / "dest", FolderMode::Smart, ConflictPolicy::Skip));
    ASSERT_TRUE(skip);
    EXPECT_EQ(skip->skipped, 1u);
    EXPECT_EQ(names_in(dir / "dest"), std::vector<std::string>{"data.bin"});
    auto rename = extract(dir / "data.bin.gz", to(dir / "dest", FolderMode::Smart, ConflictPolicy::Rename));
    ASSERT_TRUE(rename);
    EXPECT_EQ(read_file(dir / "dest" / "data 2.bin"), "new data");
    auto overwrite = extract(dir / "data.bin.gz", to(dir / "dest", FolderMode::Smart, ConflictPolicy::Overwrite));
    ASSERT_TRUE(overwrite);
    EXPECT_EQ(read_file(dir / "dest" / "data.bin"), "new data");
}

TEST(HostileArchives, AnArchiveNamedDotDotZipGetsAFolderNamedArchive) {
    test::TempDir work;
    make_tar(work / "t.tar", {"f\ta\t1", "f\tb\t2"});
    fs::create_directories(work / "in" / "dest");
    fs::rename(work / "t.tar", work / "in" / "...zip");
    auto report = extract(work / "in" / "...zip", to(work / "in" / "dest", FolderMode::Always));
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->output, work / "in" / "dest" / "Archive");
    EXPECT_EQ(names_in(work / "in"), (std::vector<std::string>{"...zip", "dest", "dest/Archive", "dest/Archive/a",
                                                               "dest/Archive/b"}));
}

TEST(ExtractLimits, ExactBoundaryPassesAndOnePastFailsBeforeAnythingIsMade) {
    test::TempDir dir;
    make_tar(dir / "a.tar", {"f\tx/one\t1", "f\tx/three\t333", "f\tx/five\t55555"});
    struct Case {
        std::string name;
        std::uint64_t entries, total, file;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"at every limit", 3, 9, 5, ""},
        {"one file too many", 2, 9, 5, "extraction limit exceeded: 3 files exceeds the limit of 2"},
        {"one byte too many", 3, 8, 5, "extraction limit exceeded: 9 bytes exceeds the limit of 8"},
        {"one file too large", 3, 9, 4, "extraction limit exceeded: `x/five` is 5 bytes, over the limit of 4"},
    };
    for (const auto& c : cases) {
        test::TempDir out;
        auto options = to(out / "dest");
        options.max_entries = c.entries;
        options.max_total_bytes = c.total;
        options.max_file_bytes = c.file;
        auto report = extract(dir / "a.tar", options);
        if (c.error.empty()) {
            ASSERT_TRUE(report) << c.name;
            EXPECT_EQ(report->files, 3u);
            EXPECT_EQ(report->bytes, 9u);
        } else {
            ASSERT_FALSE(report) << c.name;
            EXPECT_EQ(error_message(report.error()), c.error);
            EXPECT_FALSE(fs::exists(out / "dest")) << c.name;
        }
    }
}

TEST(ExtractCancel, RemovesOnlyWhatTheJobItselfMade) {
    test::TempDir dir;
    std::vector<std::string> members;
    for (int i = 0; i < 400; ++i) members.push_back("f\taa/f" + std::to_string(i) + "\t" + std::string(20000, 'x'));
    members.push_back("f\tzz_late/f\tx");
    members.push_back("f\tkeep.txt\tnew");
    make_tar(dir / "many.tar", members);

    for (const bool dest_existed : {true, false}) {
        test::TempDir work;
        const fs::path dest = work / "dest";
        if (dest_existed) {
            fs::create_directory(dest);
            write_file(dest / "keep.txt", "old");
        }
        JobProgress progress;
        // At the fifth file someone else makes a folder that the plan expected to create, then the
        // user cancels.
        progress.test_hook = [&](JobPoint point, std::uint64_t count) {
            if (point != JobPoint::FileDone || count != 5) return;
            fs::create_directory(dest / "zz_late");
            progress.cancel = true;
        };
        auto options = to(dest, FolderMode::Never, ConflictPolicy::Overwrite);
        auto report = extract_archive(test::listing_of(dir / "many.tar"), options, progress);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().kind(), EngineError::Kind::Cancelled);
        std::vector<std::string> expected = {"zz_late"};
        if (dest_existed) expected = {"keep.txt", "zz_late"};
        EXPECT_EQ(names_in(dest), expected);
        if (dest_existed) {
            EXPECT_EQ(read_file(dest / "keep.txt"), "old");
        }
    }
}

TEST(ExtractCancel, ANewFolderIsRemovedWithEverythingInIt) {
    test::TempDir dir;
    std::vector<std::string> members;
    for (int i = 0; i < 300; ++i) members.push_back("f\tf" + std::to_string(i) + "\t" + std::string(20000, 'x'));
    make_tar(dir / "many.tar", members);
    run_ok("gzip -k " + shell_quote((dir / "many.tar").native()));
    // Plain, and compressed (decoded on a thread of its own while the files are written).
    for (const char* name : {"many.tar", "many.tar.gz"}) {
        test::TempDir work;
        JobProgress progress;
        progress.test_hook = [&](JobPoint point, std::uint64_t count) {
            if (point == JobPoint::FileDone && count == 5) progress.cancel = true;
        };
        auto report = extract_archive(test::listing_of(dir / name), to(work / "dest"), progress);
        ASSERT_FALSE(report) << name;
        EXPECT_EQ(report.error().kind(), EngineError::Kind::Cancelled) << name;
        EXPECT_FALSE(fs::exists(work / "dest")) << name;
    }
}

TEST(ExtractJob, TestRunReadsEverythingAndWritesNothing) {
    test::TempDir dir;
    make_tar(dir / "a.tar", {"d\td", "f\td/a\t123", "l\td/l\ta", "h\td/h\td/a"});
    auto options = to(dir / "dest");
    options.test = true;
    JobProgress progress;
    auto report = extract_archive(test::listing_of(dir / "a.tar"), options, progress);
    ASSERT_TRUE(report);
    EXPECT_FALSE(fs::exists(dir / "dest"));
    EXPECT_EQ(report->files, 1u);
    EXPECT_EQ(report->bytes, 3u);
    EXPECT_EQ(progress.done.load(), 3u);
}

TEST(ExtractJob, DamageIsReportedAndTheJobGoesOn) {
    test::TempDir dir;
    make_tar(dir / "a.tar", {"f\tone\t" + std::string(600, '1'), "f\ttwo\t" + std::string(600, '2'),
                             "f\tthree\t" + std::string(600, '3')});
    // Keep the first two members whole and cut into the third one's header.
    const auto bytes = read_file(dir / "a.tar");
    const auto third = bytes.find("three");
    ASSERT_NE(third, std::string::npos);
    const std::size_t header_start = third - third % 512;
    write_file(dir / "cut.tar", bytes.substr(0, header_start - 512 * 2 + 100));
    // The listing sees what it can; the extraction of the second member runs out of data.
    ArchiveListing listing = test::listing_of(dir / "a.tar");
    listing.source = *discover_volumes(dir / "cut.tar");
    JobProgress progress;
    auto report = extract_archive(listing, to(dir / "dest", FolderMode::Never), progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(read_file(dir / "dest" / "one"), std::string(600, '1'));
    EXPECT_FALSE(fs::exists(dir / "dest" / "two"));
    ASSERT_EQ(report->issues.size(), 2u);
    EXPECT_EQ(report->issues[0].path, "two");
    EXPECT_EQ(report->issues[0].code, "corrupt");
    EXPECT_EQ(report->issues[1].path, "");
    EXPECT_TRUE(report->issues[1].detail.starts_with("archive is damaged: ")) << report->issues[1].detail;

    ArchiveListing noted = test::listing_of(dir / "a.tar");
    noted.damaged = "archive is damaged: unexpected end of archive";
    auto with_note = extract_archive(noted, to(dir / "dest2"), progress);
    ASSERT_TRUE(with_note);
    ASSERT_EQ(with_note->issues.size(), 1u);
    EXPECT_EQ(with_note->issues[0], (JobIssue{"", "corrupt", "archive is damaged: unexpected end of archive"}));
}

TEST(ExtractJob, MembersCutShortAreIssuesAndLeaveNoFile) {
    test::TempDir dir;
    fs::create_directory(dir / "src");
    write_file(dir / "src" / "one", std::string(600, '1'));
    write_file(dir / "src" / "two", std::string(5000, '2'));
    run_ok("printf 'one\\ntwo\\n' | cpio --quiet -o -H newc > ../a.cpio", dir / "src");
    run_ok("ar rcU ../a.a one two", dir / "src");
    for (const char* name : {"a.cpio", "a.a"}) {
        // Listed whole, then read from a copy cut in the middle of the second member's data.
        ArchiveListing listing = test::listing_of(dir / name);
        const std::string bytes = read_file(dir / name);
        const auto second = bytes.find(std::string(100, '2'));
        ASSERT_NE(second, std::string::npos);
        write_file(dir / (std::string("cut-") + name), bytes.substr(0, second + 1000));
        listing.source = *discover_volumes(dir / (std::string("cut-") + name));
        JobProgress progress;
        const fs::path dest = dir / (std::string("dest-") + name);
        auto report = extract_archive(listing, to(dest, FolderMode::Never), progress);
        ASSERT_TRUE(report) << name << ": " << error_message(report.error());
        EXPECT_EQ(read_file(dest / "one"), std::string(600, '1')) << name;
        EXPECT_FALSE(fs::exists(dest / "two")) << name;
        ASSERT_FALSE(report->issues.empty()) << name;
        // cpio reads the member and finds its data cut; ar finds the member gone on the second
        // reading. Either way the loss is reported.
        if (std::string(name) == "a.cpio") {
            EXPECT_EQ(report->issues[0], (JobIssue{"two", "corrupt", "read error: unexpected end of archive"}));
        } else {
            EXPECT_EQ(report->issues[0], (JobIssue{"", "corrupt", "archive is damaged: unexpected end of archive"}));
        }
    }
}

TEST(ExtractJob, OriginAttributeGoesToEverythingNewAndNothingOld) {
    test::TempDir dir;
    make_tar(dir / "a.tar", {"d\ttop", "f\ttop/a\t1", "f\ttop/sub/b\t2", "l\ttop/l\ta"});
    const std::string origin = "https://example.org/downloads/a.tar";
    ASSERT_EQ(::setxattr((dir / "a.tar").c_str(), "user.xdg.origin.url", origin.data(), origin.size(), 0), 0);
    fs::create_directory(dir / "dest");
    auto report = extract(dir / "a.tar", to(dir / "dest"));
    ASSERT_TRUE(report);
    for (const char* p : {"top", "top/a", "top/sub", "top/sub/b"})
        EXPECT_EQ(test::origin_of(dir / "dest" / p), origin) << p;
    EXPECT_EQ(test::origin_of(dir / "dest"), std::nullopt);
}

// Folders in the destination that are symbolic links: never followed, whichever writer meets
// them (the ZIP workers, the tar writers, the 7z block workers), and told once per link in words
// that name the link, while every entry below it still counts as failed.
TEST(ExtractJob, LinkedFoldersInTheDestinationAreNamedOnceAndNeverFollowed) {
    test::TempDir dir;
    const fs::path src = dir / "src";
    std::uint64_t below_links = 0;
    for (const char* top : {"Docs", "Music"}) {
        fs::create_directories(src / top / "Sub");
        below_links += 2;  // the folder and Sub
        for (int i = 0; i < 120; ++i, ++below_links)
            write_file(src / top / ("f" + std::to_string(i) + ".txt"), std::string(100 + i, 'd'));
        write_file(src / top / "Sub" / "deep.txt", "deep");
        ++below_links;
    }
    write_file(src / "keep.txt", "kept");
    struct Format {
        std::string file;
        std::string command;
    };
    const std::vector<Format> formats = {
        {"a.zip", "7zz a -bd -tzip ../a.zip Docs Music keep.txt >/dev/null"},
        {"a.tar", "tar -cf ../a.tar Docs Music keep.txt"},
        {"a.7z", "7zz a -bd -t7z -ms=off ../a.7z Docs Music keep.txt >/dev/null"},
    };
    for (const Format& format : formats) {
        SCOPED_TRACE(format.file);
        run_ok(format.command, src);
        test::TempDir work;
        const fs::path dest = work / "dest";
        fs::create_directories(work / "elsewhere" / "docs");
        fs::create_directories(work / "elsewhere" / "music");
        fs::create_directories(dest);
        fs::create_directory_symlink(work / "elsewhere" / "docs", dest / "Docs");
        fs::create_directory_symlink("../elsewhere/music", dest / "Music");
        for (const ConflictPolicy policy : {ConflictPolicy::Overwrite, ConflictPolicy::Skip}) {
            auto report = extract(dir / format.file, to(dest, FolderMode::Never, policy));
            ASSERT_TRUE(report) << error_message(report.error());
            std::map<std::string, std::string> details;  // link named -> the entry that met it
            for (const JobIssue& issue : report->issues) {
                EXPECT_EQ(issue.code, "write_failed");
                details[issue.detail] = issue.path;
            }
            ASSERT_EQ(report->issues.size(), 2u) << testing::PrintToString(report->issues);
            EXPECT_TRUE(details.contains(lossy_utf8((dest / "Docs").native()) +
                                         " is a symbolic link, which extraction does not follow"));
            EXPECT_TRUE(details.contains(lossy_utf8((dest / "Music").native()) +
                                         " is a symbolic link, which extraction does not follow"));
            EXPECT_EQ(report->failed, below_links);
            // The second run finds keep.txt from the first.
            EXPECT_EQ(report->skipped, policy == ConflictPolicy::Skip ? 1u : 0u);
            EXPECT_EQ(read_file(dest / "keep.txt"), "kept");
            EXPECT_EQ(names_in(work / "elsewhere" / "docs"), std::vector<std::string>{});
            EXPECT_EQ(names_in(work / "elsewhere" / "music"), std::vector<std::string>{});
            EXPECT_TRUE(fs::is_symlink(dest / "Docs"));
            EXPECT_TRUE(fs::is_symlink(dest / "Music"));
        }
    }
}

// A new folder for the archive that turns out to be a symbolic link ends the job, naming it.
TEST(ExtractJob, ALinkedNewFolderIsNamedAsALink) {
    test::TempDir dir;
    make_tar(dir / "two.tar", {"f	a.txt	A", "f	b.txt	B"});
    fs::create_directories(dir / "elsewhere");
    fs::create_directories(dir / "dest");
    fs::create_directory_symlink(dir / "elsewhere", dir / "dest" / "two");
    auto report = extract(dir / "two.tar", to(dir / "dest", FolderMode::Always, ConflictPolicy::Overwrite));
    ASSERT_FALSE(report);
    EXPECT_EQ(error_message(report.error()),
              lossy_utf8((dir / "dest" / "two").native()) + " is a symbolic link, which extraction does not follow");
    EXPECT_EQ(names_in(dir / "elsewhere"), std::vector<std::string>{});
}

}  // namespace
}  // namespace ravelbox
