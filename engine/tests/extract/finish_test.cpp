#include <gtest/gtest.h>
#include <sys/stat.h>

#include "extract/extract_fixture.h"
#include "extract/finish.h"
#include "extract/plan.h"
#include "extract/output_file.h"

namespace ravelbox {
namespace {

using test::Job;
using test::names_in;
using test::read_file;
using test::write_file;

std::string link_at(const std::filesystem::path& p) {
    return std::filesystem::is_symlink(p) ? std::filesystem::read_symlink(p).native() : std::string("(none)");
}

TEST(FinishSymlinks, AcceptsOnlyTargetsThatStayBelowTheRoot) {
    struct Case {
        std::string where;
        std::string target;
        std::string detail;  // empty: the link is made
    };
    const std::string outside = "link points outside of the extracted folder";
    const Case cases[] = {
        {"sub/l1", "../b", ""},
        {"sub/l2", "../../b", outside},
        {"sub/l3", "a/../b", outside},
        {"sub/l4", "./x", ""},
        {"sub/l5", "x/./y", ""},
        {"sub/l6", "/etc/x", outside},
        {"sub/l7", "C:/x", outside},
        {"sub/l8", "C:\\x", outside},
        {"sub/l9", "..\\x", ""},
        {"sub/l10", "..\\..\\x", outside},
        {"sub/l11", "", outside},
        {"sub/l12", std::string("ok\0/../../../etc", 16), "unsafe link target"},
        {"top", "..", outside},
        {"top2", ".", ""},
        {"a/b/c/deep", "../../../x", ""},
    };
    Job job;
    for (const auto& c : cases) defer_link(*job.ctx, c.where, job.out(c.where), c.target);
    const JobReport report = finish_extraction(*job.ctx);
    std::size_t issue = 0;
    for (const auto& c : cases) {
        if (c.detail.empty()) {
            EXPECT_EQ(link_at(job.out(c.where)), c.target) << c.where;
        } else {
            EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(job.out(c.where)))) << c.where;
            ASSERT_LT(issue, report.issues.size());
            EXPECT_EQ(report.issues[issue++], (JobIssue{c.where, "link_failed", c.detail}));
        }
    }
    EXPECT_EQ(issue, report.issues.size());
    EXPECT_EQ(report.files, 0u);
}

TEST(FinishSymlinks, ALinkInsideALinkedFolderIsRefused) {
    Job job;
    std::filesystem::create_directory(job.out("sub"));
    defer_link(*job.ctx, "d", job.out("d"), "sub");
    defer_link(*job.ctx, "d/x", job.out("d/x"), "../../../etc/passwd");
    defer_link(*job.ctx, "d/y", job.out("d/y"), "z");
    const JobReport report = finish_extraction(*job.ctx);
    EXPECT_EQ(link_at(job.out("d")), "sub");
    ASSERT_EQ(report.issues.size(), 2u);
    EXPECT_EQ(report.issues[0].detail, "link points outside of the extracted folder");
    EXPECT_EQ(report.issues[1], (JobIssue{"d/y", "link_failed", "link is inside a linked folder"}));
    EXPECT_TRUE(names_in(job.out("sub")).empty());
}

TEST(FinishSymlinks, ConflictPolicyDecidesAtATakenName) {
    struct Case {
        ConflictPolicy policy;
        std::vector<std::string> names;
        std::string latest;  // what "latest" is afterwards
    };
    const Case cases[] = {
        {ConflictPolicy::Skip, {"f", "latest"}, "(none)"},
        {ConflictPolicy::Rename, {"f", "latest", "latest 2"}, "(none)"},
        {ConflictPolicy::Overwrite, {"f", "latest"}, "f"},
    };
    for (const auto& c : cases) {
        Job job(c.policy);
        write_file(job.out("f"), "");
        write_file(job.out("latest"), "old");
        defer_link(*job.ctx, "latest", job.out("latest"), "f");
        const JobReport report = finish_extraction(*job.ctx);
        EXPECT_TRUE(report.issues.empty());
        EXPECT_EQ(names_in(job.plan.root), c.names) << conflict_policy_name(c.policy);
        EXPECT_EQ(link_at(job.out("latest")), c.latest);
        if (c.policy == ConflictPolicy::Rename) {
            EXPECT_EQ(link_at(job.out("latest 2")), "f");
        }
    }
    Job folder(ConflictPolicy::Overwrite);
    std::filesystem::create_directory(folder.out("latest"));
    defer_link(*folder.ctx, "latest", folder.out("latest"), "x");
    finish_extraction(*folder.ctx);
    EXPECT_EQ(link_at(folder.out("latest 2")), "x");
    EXPECT_TRUE(std::filesystem::is_directory(folder.out("latest")));
}

TEST(FinishHardLinks, LinksExtractedFilesAndRefusesEverythingElse) {
    Job job;
    ASSERT_TRUE(job.write("a/file", "data"));
    std::filesystem::create_directory(job.out("folder"));
    std::filesystem::create_symlink("a/file", job.out("sym"));
    defer_hard_link(*job.ctx, "b/link", job.out("b/link"), "a/file");
    defer_hard_link(*job.ctx, "missing", job.out("missing"), "a/none");
    defer_hard_link(*job.ctx, "up", job.out("up"), "../a/file");
    defer_hard_link(*job.ctx, "dir", job.out("dir"), "folder");
    defer_hard_link(*job.ctx, "viasym", job.out("viasym"), "sym");
    defer_hard_link(*job.ctx, "empty", job.out("empty"), "");
    const JobReport report = finish_extraction(*job.ctx);
    struct stat a {}, b {};
    ASSERT_EQ(::stat(job.out("a/file").c_str(), &a), 0);
    ASSERT_EQ(::stat(job.out("b/link").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    const std::vector<JobIssue> expected = {
        {"missing", "link_failed", "link target was not extracted"},
        {"up", "link_failed", "unsafe link target"},
        {"dir", "link_failed", "link target was not extracted"},
        {"viasym", "link_failed", "link target was not extracted"},
        {"empty", "link_failed", "unsafe link target"},
    };
    EXPECT_EQ(report.issues, expected);
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(report.failed, 5u);
}

TEST(FinishHardLinks, ATargetOutsideTheSelectionsSharedFoldersIsNotMapped) {
    // With the selection Docs/Guide/*, output paths drop "Docs/Guide"; a target elsewhere in the
    // archive must not be taken for the extracted file of the same trailing name.
    Job job;
    job.plan.common = 2;
    job.plan.common_prefix = {"Docs", "Guide"};
    ASSERT_TRUE(job.write("secret", "selected file"));
    defer_hard_link(*job.ctx, "Docs/Guide/l1", job.out("l1"), "Other/Place/secret");
    defer_hard_link(*job.ctx, "Docs/Guide/l2", job.out("l2"), "Docs/Guide/secret");
    const JobReport report = finish_extraction(*job.ctx);
    ASSERT_EQ(report.issues.size(), 1u);
    EXPECT_EQ(report.issues[0], (JobIssue{"Docs/Guide/l1", "link_failed", "link target was not extracted"}));
    EXPECT_EQ(read_file(job.out("l2")), "selected file");
}

TEST(FinishFolders, ModesAndTimesOfTheFoldersTheJobMade) {
    struct Case {
        std::string path;
        std::uint32_t mode;
        mode_t expected;
    };
    const Case cases[] = {{"m500", 0500, 0700}, {"m555", 0555, 0755}, {"m4755", 04755, 0755}, {"m0", 0, 0700}};
    Job job;
    std::filesystem::create_directory(job.out("existing"));
    const auto existing_time = test::mtime_of(job.out("existing"));
    for (const auto& c : cases) ASSERT_TRUE(make_dir_entry(*job.ctx, job.out(c.path), FileAttrs{-86400, c.mode}));
    ASSERT_TRUE(make_dir_entry(*job.ctx, job.out("a"), FileAttrs{3000, 0750}));
    ASSERT_TRUE(make_dir_entry(*job.ctx, job.out("a/b"), FileAttrs{2000, 0750}));
    ASSERT_TRUE(make_dir_entry(*job.ctx, job.out("a/b/c"), FileAttrs{1000, 0750}));
    // A folder that first came into being as the parent of another keeps its own time and mode.
    ASSERT_TRUE(make_dir_entry(*job.ctx, job.out("p/q"), FileAttrs{1000, 0750}));
    ASSERT_TRUE(make_dir_entry(*job.ctx, job.out("p"), FileAttrs{4000, 0700}));
    ASSERT_TRUE(make_dir_entry(*job.ctx, job.out("existing"), FileAttrs{5, 0700}));
    // A file written into a folder after its entry changes the folder's time; the pass sets it last.
    ASSERT_TRUE(job.write("a/b/c/f", "x"));
    const JobReport report = finish_extraction(*job.ctx);
    EXPECT_EQ(report.dirs, 10u);
    for (const auto& c : cases) {
        EXPECT_EQ(test::mode_of(job.out(c.path)), c.expected) << c.path;
        EXPECT_EQ(test::mtime_of(job.out(c.path)), -86400);
    }
    EXPECT_EQ(test::mtime_of(job.out("a/b/c")), 1000);
    EXPECT_EQ(test::mtime_of(job.out("a/b")), 2000);
    EXPECT_EQ(test::mtime_of(job.out("a")), 3000);
    EXPECT_EQ(test::mtime_of(job.out("existing")), existing_time);  // not ours: left alone
    EXPECT_NE(test::mtime_of(job.out("p")), 4000);  // not ours: left alone
}

}  // namespace
}  // namespace ravelbox
