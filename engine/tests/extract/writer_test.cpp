/*
 * Drives the writing of extracted entries against a real temporary folder, through a Job that
 * holds the plan, the context and the progress. An entry is opened by create_output_file, fed by
 * write_chunk and then finished or dropped; job.write and copy_entry cover the whole path. The
 * tests look at three things together: the returned result, what lies on disk afterwards, and the
 * counters and issue lists in the context. Limits, the conflict policy and the cancel flag are set
 * on the Job before the call under test, and record_failure decides whether an error ends the job.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include "extract/extract_fixture.h"
#include "extract/plan.h"
#include "support/piece_reader.h"
#include "extract/output_file.h"

namespace ravelbox {
namespace {

using test::Job;
using test::mode_of;
using test::mtime_of;
using test::names_in;
using test::read_file;
using test::write_file;

// Only the nine permission bits survive, and the owner can read in every case: 04755 becomes 0755,
// 0 becomes 0400 and 0200 becomes 0600. The file type bits in 0100644 are dropped too. 02777 must
// give the full 0777, which a usual umask would cut down if the mode were merely passed when the
// file is created.
TEST(OutputFile, SetsModeWithOwnerReadAndNoSpecialBits) {
    struct Case {
        std::uint32_t mode;
        mode_t expected;
    };
    const Case cases[] = {{04755, 0755}, {0, 0400}, {0200, 0600}, {0100644, 0644}, {02777, 0777}, {01444, 0444}};
    Job job;
    int i = 0;
    for (const auto& c : cases) {
        const std::string name = "f" + std::to_string(i++);
        ASSERT_TRUE(job.write(name, "x", FileAttrs{std::nullopt, c.mode}));
        EXPECT_EQ(mode_of(job.out(name)), c.expected) << std::oct << c.mode;
    }
}

// The first attribute is the modification time in seconds, so -86400 is one day before the epoch
// and must not be taken for a missing time. The second file is read-only and still has to get its
// time. Each file holds one byte, hence 2 files and 2 bytes in both the context and the progress.
TEST(OutputFile, SetsTimesBeforeAndAfter1970) {
    Job job;
    ASSERT_TRUE(job.write("old", "x", FileAttrs{-86400, std::nullopt}));
    ASSERT_TRUE(job.write("new", "x", FileAttrs{1700000000, 0444}));
    EXPECT_EQ(mtime_of(job.out("old")), -86400);
    EXPECT_EQ(mtime_of(job.out("new")), 1700000000);
    EXPECT_EQ(job.ctx->files, 2u);
    EXPECT_EQ(job.ctx->bytes, 2u);
    EXPECT_EQ(job.progress.files_done.load(), 2u);
    EXPECT_EQ(job.progress.done.load(), 2u);
}

// The folders "deep" and "deep/er" are not entries of their own; they are created on the way to
// the file and must carry the origin as well. The file has to end up with both the attribute and
// mode 0444.
TEST(OutputFile, OriginAttributeReachesReadOnlyFilesAndNewFolders) {
    Job job;
    job.ctx->origin = "https://example.org/a.tar";
    ASSERT_TRUE(job.write("deep/er/ro.txt", "x", FileAttrs{std::nullopt, 0444}));
    EXPECT_EQ(test::origin_of(job.out("deep/er/ro.txt")), "https://example.org/a.tar");
    EXPECT_EQ(test::origin_of(job.out("deep/er")), "https://example.org/a.tar");
    EXPECT_EQ(test::origin_of(job.out("deep")), "https://example.org/a.tar");
    EXPECT_EQ(mode_of(job.out("deep/er/ro.txt")), 0444);

    // Without an origin in the context, neither the file nor its folder gets the attribute.
    Job plain;
    ASSERT_TRUE(plain.write("d/f", "x"));
    EXPECT_EQ(test::origin_of(plain.out("d/f")), std::nullopt);
    EXPECT_EQ(test::origin_of(plain.out("d")), std::nullopt);
}

TEST(OutputFile, RenamePolicyTakesTheFirstFreeNumber) {
    Job job(ConflictPolicy::Rename);
    write_file(job.out("a.txt"), "old");
    write_file(job.out("a 2.txt"), "old2");
    write_file(job.out("Backup.tar.gz"), "old");
    auto a = job.write("a.txt", "new");
    auto b = job.write("Backup.tar.gz", "new");
    // The result has two layers: the outer one tells whether the write failed, the inner one is
    // empty when the entry was skipped. Both must be checked before the path is read with two
    // dereferences.
    ASSERT_TRUE(a && *a && b && *b);
    EXPECT_EQ(**a, job.out("a 3.txt"));
    EXPECT_EQ(**b, job.out("Backup 2.tar.gz"));
    EXPECT_EQ(read_file(job.out("a.txt")), "old");
    EXPECT_EQ(read_file(job.out("a 3.txt")), "new");
}

// Overwriting applies to what stands at the name itself. A file is replaced, a symbolic link is
// replaced without being followed, and a folder is left alone, with the new file taking a number.
TEST(OutputFile, OverwriteReplacesFilesAndLinksButNeverFolders) {
    Job job(ConflictPolicy::Overwrite);
    write_file(job.out("a.txt"), "old");
    std::filesystem::create_directory(job.out("dir.txt"));
    write_file(job.dir / "target", "outside");
    std::filesystem::create_symlink(job.dir / "target", job.out("link.txt"));

    ASSERT_TRUE(job.write("a.txt", "new"));
    EXPECT_EQ(read_file(job.out("a.txt")), "new");
    // The folder keeps its name even under Overwrite, so the file lands at "dir 2.txt" and the
    // caller learns the real path from the result.
    auto d = job.write("dir.txt", "file");
    ASSERT_TRUE(d && *d);
    EXPECT_EQ(**d, job.out("dir 2.txt"));
    EXPECT_TRUE(std::filesystem::is_directory(job.out("dir.txt")));
    ASSERT_TRUE(job.write("link.txt", "new"));
    EXPECT_FALSE(std::filesystem::is_symlink(job.out("link.txt")));
    EXPECT_EQ(read_file(job.out("link.txt")), "new");
    // Had the link been followed, this file outside the root would now hold "new".
    EXPECT_EQ(read_file(job.dir / "target"), "outside");
    // The exact list of names also proves that no temporary file was left beside the finished
    // ones.
    EXPECT_EQ(names_in(job.plan.root), (std::vector<std::string>{"a.txt", "dir 2.txt", "dir.txt", "link.txt"}));
}

// "too long" has 8 bytes against a limit of 4. The old file must survive with its contents, so the
// new data may not go into it before the entry is complete, and whatever held that data must be
// gone afterwards.
TEST(OutputFile, FailedOverwriteLeavesTheOldFileAsItWas) {
    Job job(ConflictPolicy::Overwrite);
    job.ctx->max_file_bytes = 4;
    write_file(job.out("a.txt"), "old contents");
    auto failed = job.write("a.txt", "too long");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), EngineError::Kind::LimitExceeded);
    EXPECT_EQ(read_file(job.out("a.txt")), "old contents");
    EXPECT_EQ(names_in(job.plan.root), std::vector<std::string>{"a.txt"});

    // Dropped part-way (a cancel, a damaged entry): the same.
    auto file = create_output_file(*job.ctx, Job::entry("a.txt"), job.out("a.txt"), {});
    ASSERT_TRUE(file && *file);
    // Some data is written first, so that the drop happens with a half-written entry rather than
    // an untouched one.
    ASSERT_TRUE(write_chunk(**file, as_bytes("new")));
    drop_output_file(std::move(**file));
    EXPECT_EQ(read_file(job.out("a.txt")), "old contents");
    EXPECT_EQ(names_in(job.plan.root), std::vector<std::string>{"a.txt"});
}

// A skipped entry is a success with an empty inner result, not an error. Its declared size of 1234
// is still added to the progress, as is one finished file, so the totals can be reached although
// nothing is written.
TEST(OutputFile, SkipPolicyCountsTheEntryAndWritesNothing) {
    Job job(ConflictPolicy::Skip);
    write_file(job.out("a.txt"), "old");
    auto r = create_output_file(*job.ctx, Job::entry("a.txt", 1234), job.out("a.txt"), {});
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(read_file(job.out("a.txt")), "old");
    EXPECT_EQ(job.ctx->skipped, 1u);
    EXPECT_EQ(job.progress.files_done.load(), 1u);
    EXPECT_EQ(job.progress.done.load(), 1234u);
}

// With "a.txt" and the numbers 2 to 9998 taken, the name "a 9999.txt" is free but is not used:
// 9998 is the last number tried. The error is of kind Other, which ends the job instead of
// becoming an issue.
TEST(OutputFile, GivesUpAfterTheLastNumberedName) {
    Job job(ConflictPolicy::Rename);
    write_file(job.out("a.txt"), "");
    for (int n = 2; n <= 9998; ++n) write_file(job.out("a " + std::to_string(n) + ".txt"), "");
    auto r = job.write("a.txt", "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Other);
    EXPECT_EQ(error_message(r.error()), "too many files named like " + job.out("a.txt").native());
    EXPECT_FALSE(std::filesystem::exists(job.out("a 9999.txt")));
}

TEST(OutputFile, SizeLimitsHoldAtTheBoundaryAndFailOnePast) {
    Job job;
    job.ctx->max_file_bytes = 5;
    job.ctx->max_total_bytes = 8;
    ASSERT_TRUE(job.write("five", "12345"));
    // The refused file must not use up the total limit. Only the 5 bytes of "five" count, so the 3
    // bytes of "three" still fit and bring the sum to exactly 8.
    auto over = job.write("six", "123456");
    ASSERT_FALSE(over);
    EXPECT_EQ(error_message(over.error()),
              "extraction limit exceeded: `" + job.out("six").native() + "` exceeds the single-file limit of 5 bytes");
    EXPECT_FALSE(std::filesystem::exists(job.out("six")));
    ASSERT_TRUE(job.write("three", "123"));  // 8 bytes in all: exactly the total limit
    auto total = job.write("one", "1");
    ASSERT_FALSE(total);
    EXPECT_EQ(error_message(total.error()), "extraction limit exceeded: extracted data exceeds the limit of 8 bytes");
    EXPECT_FALSE(std::filesystem::exists(job.out("one")));
}

// Two files are allowed and both are finished, so the third is refused with an error.
TEST(OutputFile, EntryLimitCountsFinishedFilesAndLinks) {
    Job job;
    job.ctx->max_entries = 2;
    ASSERT_TRUE(job.write("a", "x"));
    ASSERT_TRUE(job.write("b", "x"));
    auto third = job.write("c", "x");
    ASSERT_FALSE(third);
    EXPECT_EQ(error_message(third.error()), "extraction limit exceeded: more than 2 files");
    // At the limit a link is treated differently from a file: it is left out of the deferred list
    // without an issue being recorded.
    defer_link(*job.ctx, "l", job.out("l"), "a");
    EXPECT_TRUE(job.ctx->links.empty());
    EXPECT_TRUE(job.ctx->issues.empty());
}

// The entry limit is 0 and yet "d/a" passes, so a test run does not apply it, while the limit of 3
// bytes per file still stops "d/b". Folders, links and hard links leave no trace on disk or in the
// context. The file that passed is counted, the one that failed is not.
TEST(OutputFile, TestRunCreatesNothingButKeepsTheSizeLimits) {
    Job job(ConflictPolicy::Rename, /*test_run=*/true);
    job.ctx->max_entries = 0;
    job.ctx->max_file_bytes = 3;
    ASSERT_TRUE(job.write("d/a", "123"));
    EXPECT_FALSE(job.write("d/b", "1234"));
    make_dir_entry(*job.ctx, job.out("dir"), FileAttrs{0, 0755});
    defer_link(*job.ctx, "l", job.out("l"), "a");
    defer_hard_link(*job.ctx, "h", job.out("h"), "a");
    EXPECT_TRUE(names_in(job.plan.root).empty());
    EXPECT_EQ(job.ctx->files, 1u);
    EXPECT_EQ(job.ctx->dirs, 0u);
    EXPECT_TRUE(job.ctx->links.empty() && job.ctx->hard_links.empty());
}

TEST(OutputFile, CancelStopsBeforeTheDiskIsTouched) {
    Job job;
    auto file = create_output_file(*job.ctx, Job::entry("a"), job.out("a"), {});
    ASSERT_TRUE(file && *file);
    // The flag is raised while a file is already open, so write_chunk has to look at it itself and
    // cannot rely on the check made at creation.
    job.progress.cancel = true;
    auto w = write_chunk(**file, as_bytes("x"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind(), EngineError::Kind::Cancelled);
    drop_output_file(std::move(**file));
    auto c = create_output_file(*job.ctx, Job::entry("b"), job.out("b"), {});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), EngineError::Kind::Cancelled);
    EXPECT_EQ(make_dir_entry(*job.ctx, job.out("d"), {}).error().kind(), EngineError::Kind::Cancelled);
    // Dropping the open file must also remove whatever its creation had put into the root.
    EXPECT_TRUE(names_in(job.plan.root).empty());
}

// A link to a folder outside the root sits where a parent folder is expected. The write must fail
// even under Overwrite, which replaces a link only when it stands at the entry's own name.
TEST(OutputFile, NeverWritesThroughALinkInsideTheRoot) {
    Job job(ConflictPolicy::Overwrite);
    std::filesystem::create_directory(job.dir / "elsewhere");
    std::filesystem::create_directory_symlink(job.dir / "elsewhere", job.out("linked"));
    auto r = job.write("linked/x.txt", "escaped");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Write);
    EXPECT_TRUE(record_failure(*job.ctx, "linked/x.txt", r.error()));  // an issue; the job goes on
    // One level deeper, creating the missing folder "sub" would already change the place the link
    // points to, so the empty listing below covers folders as well as files. This failure is not
    // recorded, which is why only one issue is expected.
    auto deeper = job.write("linked/sub/y.txt", "escaped");
    ASSERT_FALSE(deeper);
    EXPECT_TRUE(names_in(job.dir / "elsewhere").empty());
    EXPECT_EQ(job.ctx->issues.size(), 1u);
    EXPECT_EQ(job.ctx->issues[0].code, "write_failed");
}

// The three failures concern the entry's own path: a file as the direct parent, a file further up,
// and a name of 300 characters, beyond the 255 bytes that common Linux file systems allow. None of
// them may end the job.
TEST(OutputFile, AFileWhereAFolderIsNeededIsAnIssue) {
    Job job;
    write_file(job.out("plain"), "");
    auto r = job.write("plain/x", "data");
    ASSERT_FALSE(r);
    EXPECT_TRUE(record_failure(*job.ctx, "plain/x", r.error()));
    auto r2 = job.write("plain/y/z", "data");
    ASSERT_FALSE(r2);
    EXPECT_TRUE(record_failure(*job.ctx, "plain/y/z", r2.error()));
    auto r3 = job.write(std::string(300, 'n'), "data");
    ASSERT_FALSE(r3);
    EXPECT_TRUE(record_failure(*job.ctx, "long", r3.error()));
    EXPECT_EQ(job.ctx->failed, 3u);
}

// A value returned by record_failure means that the error was stored as an issue and the job goes
// on; otherwise the error comes back and ends it. Write errors are split by their errno: EEXIST or
// ENAMETOOLONG belong to one entry, while ENOSPC or EACCES stop the job. A plain EIO through
// EngineError::io also ends it, unlike a read error in the archive.
TEST(RecordFailure, SortsIssuesFromFailuresThatEndTheJob) {
    struct Case {
        EngineError err;
        bool issue;
    };
    const Case cases[] = {
        {EngineError::unsupported("x"), true},
        {EngineError::corrupt("x"), true},
        {EngineError::wrong_password(), true},
        {EngineError::read(IoError::unexpected_eof()), true},
        {EngineError::write("p", IoError::from_errno(EEXIST)), true},
        {EngineError::write("p", IoError::from_errno(ENOTDIR)), true},
        {EngineError::write("p", IoError::from_errno(EISDIR)), true},
        {EngineError::write("p", IoError::from_errno(EINVAL)), true},
        {EngineError::write("p", IoError::from_errno(ENAMETOOLONG)), true},
        {EngineError::write("p", IoError::from_errno(EACCES)), false},
        {EngineError::write("p", IoError::from_errno(ENOSPC)), false},
        {EngineError::write("p", IoError::from_errno(ENOENT)), false},
        {EngineError::cancelled(), false},
        {EngineError::limit_exceeded("x"), false},
        {EngineError::password_required(), false},
        {EngineError::io(IoError::from_errno(EIO)), false},
        {EngineError::other("x"), false},
    };
    Job job;
    for (const auto& c : cases) {
        const auto before = job.ctx->failed;
        auto r = record_failure(*job.ctx, "docs/a.txt", c.err);
        EXPECT_EQ(r.has_value(), c.issue) << error_message(c.err);
        // An error that ends the job must leave the count of failed entries alone.
        EXPECT_EQ(job.ctx->failed, before + (c.issue ? 1 : 0));
    }
    ASSERT_FALSE(job.ctx->issues.empty());
    // The leading cases are all issues, so index 3 is the fourth row, the unexpected end of file.
    // A read error is filed under the code "corrupt", with its text as the detail.
    EXPECT_EQ(job.ctx->issues[3], (JobIssue{"docs/a.txt", "corrupt", "read error: failed to fill whole buffer"}));
}

// The list stops growing at 100 while the count goes on. The first issues are the ones kept: the
// last path stored is "99", and the 101st, "100", is only counted.
TEST(PushIssue, KeepsAHundredAndCountsThemAll) {
    Job job;
    for (int i = 0; i < 101; ++i) push_issue(*job.ctx, std::to_string(i), "corrupt", "x");
    EXPECT_EQ(job.ctx->issues.size(), 100u);
    EXPECT_EQ(job.ctx->failed, 101u);
    EXPECT_EQ(job.ctx->issues.back().path, "99");
}

// The last argument of copy_entry is the number of bytes the data must have. With 10 given, a
// reader that ends cleanly after 5 is an error, and the partial file must be gone.
TEST(CopyEntry, DataThatEndsBeforeItsSizeLeavesNoFile) {
    Job job;
    test::PieceReader whole("0123456789", std::nullopt);
    ASSERT_TRUE(copy_entry(*job.ctx, Job::entry("whole", 10), job.out("whole"), whole, 10));
    EXPECT_EQ(read_file(job.out("whole")), "0123456789");

    test::PieceReader cut("01234", std::nullopt);
    auto r = copy_entry(*job.ctx, Job::entry("cut", 10), job.out("cut"), cut, 10);
    ASSERT_FALSE(r);
    EXPECT_EQ(error_message(r.error()), "read error: unexpected end of archive");
    EXPECT_FALSE(std::filesystem::exists(job.out("cut")));

    test::PieceReader broken("01", IoError::invalid_data("checksum mismatch"));
    // Without a length the reader's own end or failure decides. The error arrives after two good
    // bytes, which must not remain as a file.
    auto b = copy_entry(*job.ctx, Job::entry("broken", 10), job.out("broken"), broken, std::nullopt);
    ASSERT_FALSE(b);
    EXPECT_EQ(error_message(b.error()), "read error: checksum mismatch");
    EXPECT_FALSE(std::filesystem::exists(job.out("broken")));

    test::PieceReader cancelled("01", IoError::cancelled());
    // The flag and the reader's error both say cancelled, and the result must keep that kind: as a
    // read error it would be recorded as a damaged entry and the job would go on.
    job.progress.cancel = true;
    auto c = copy_entry(*job.ctx, Job::entry("c", 10), job.out("c"), cancelled, std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), EngineError::Kind::Cancelled);
}

}  // namespace
}  // namespace ravelbox
