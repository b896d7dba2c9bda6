// What the tar encoder does with inputs that change or vanish after the walk, and cancelling it
// while it reads.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "common/buffered_output.h"
#include "compress/compress_fixture.h"
#include "compress/volumes.h"
#include "compress/walk.h"
#include "formats/tar/tar_archive_writer.h"

namespace ravelbox::test {
namespace {

// A failed walk only marks the test as failed here and the items gathered so far still come back,
// which is why the first test asserts the item count before it goes on.
CollectedInputs walked(const fs::path& input) {
    CollectedInputs collected;
    std::unordered_set<std::string> used;
    JobProgress progress;
    EXPECT_TRUE(walk_input(input, WalkSettings{}, used, collected, progress));
    return collected;
}

TEST(TarEncoder, ChangedFilesKeepTheirWalkedSizeAndVanishedOnesAreIssues) {
    TempDir dir;
    write_file(dir / "t" / "grows", std::string(10, 'g'));
    write_file(dir / "t" / "shrinks", std::string(5000, 's'));
    write_file(dir / "t" / "vanishes", std::string(700, 'v'));
    write_file(dir / "t" / "zlinked", std::string(20, 'z'));
    write_file(dir / "secret", "not for the archive");
    const CollectedInputs collected = walked(dir / "t");
    // Five items for four files: the folder "t" is an item of its own.
    ASSERT_EQ(collected.items.size(), 5u);

    // The rewrites come after the walk, so the collected sizes are now stale: 10 is listed against
    // 3000 on disk, and 5000 against 100.
    write_file(dir / "t" / "grows", std::string(3000, 'G'));
    write_file(dir / "t" / "shrinks", std::string(100, 'S'));
    fs::remove(dir / "t" / "vanishes");
    // A link swapped in for a walked file is not followed.
    fs::remove(dir / "t" / "zlinked");
    // The link's target exists and is readable, so following it would quietly put "secret" into
    // the archive under the name t/zlinked.
    fs::create_symlink(dir / "secret", dir / "t" / "zlinked");

    const CompressOptions options = options_for({dir / "t"}, dir.path(), CompressTarget::TarGz);
    JobProgress progress;
    WriteInput input;
    // WriteInput holds plain pointers to the options, the progress and the items, so these locals
    // have to outlive the call to write_tar_stream.
    input.options = &options;
    input.progress = &progress;
    input.items = &collected.items;
    input.total = collected.bytes;
    UniqueFd fd(::open((dir / "plain.tar").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
    ASSERT_TRUE(fd);
    BufferedOutput out(std::move(fd));
    // Success is expected although two inputs can't be archived: trouble with a single file goes
    // to input.issues and the stream carries on.
    ASSERT_TRUE(write_tar_stream(input, out));
    ASSERT_TRUE(out.close());

    fs::create_directories(dir / "x");
    run_ok("tar -xf ../plain.tar", dir / "x");
    // The walked size of 10 rules, so just the first 10 of the 3000 new bytes are archived.
    EXPECT_EQ(read_file(dir / "x" / "t" / "grows"), std::string(10, 'G'));
    // The entry keeps its 5000 bytes, 100 read and 4900 zeros. Without the zeros the next header
    // would not be where a reader looks for it, after the announced size.
    EXPECT_EQ(read_file(dir / "x" / "t" / "shrinks"), std::string(100, 'S') + std::string(4900, '\0'));
    EXPECT_FALSE(fs::exists(dir / "x" / "t" / "vanishes"));
    EXPECT_FALSE(fs::exists(dir / "x" / "t" / "zlinked"));

    // Only the vanished and the replaced file are left out; the changed ones are in, each with a note.
    EXPECT_EQ(input.skipped, 2u);
    // Issues follow the order of the items. There are four because a changed file gets one as
    // well, while skipped counts just the two that are left out.
    ASSERT_EQ(input.issues.size(), 4u);
    EXPECT_EQ(input.issues[0].path, "t/grows");
    EXPECT_EQ(input.issues[0].detail, "file changed size while being archived: 10 bytes when listed, 3000 bytes when read");
    EXPECT_EQ(input.issues[1].path, "t/shrinks");
    EXPECT_EQ(input.issues[2], (JobIssue{"t/vanishes", "unreadable", "No such file or directory (os error 2)"}));
    EXPECT_EQ(input.issues[3].path, "t/zlinked");
    // A left-out file's size counts as done, the zeros of the padding do not.
    EXPECT_EQ(progress.done.load(), 10u + 100u + 700u + 20u);
    // All four files count as done, the two left out included; the folder does not.
    EXPECT_EQ(progress.files_done.load(), 4u);
}

// The input is a named pipe: reading it waits for bytes, so the cancel lands exactly between two
// reads of the encoder.
TEST(TarEncoder, CancelDuringAReadEndsTheJobAndLeavesNoOutput) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    CompressItem item;
    item.source = dir / "pipe";
    item.name = "pipe";
    item.kind.value = InputKind::File{};
    // The item is made by hand and passes the pipe off as a regular file of 1000 bytes. The feeder
    // sends two at most, so the encoder still wants more when the cancel comes.
    item.size = 1000;
    item.mode = 0644;
    item.mtime = 1'600'000'000;
    const std::vector<CompressItem> items = {item};
    const CompressOptions options = options_for({dir / "pipe"}, dir.path(), CompressTarget::TarZst);
    JobProgress progress;
    std::thread feeder([&] {
        // Opening a pipe for writing blocks until a reader opens it, so this thread waits here for
        // the encoder.
        UniqueFd fd(::open((dir / "pipe").c_str(), O_WRONLY));
        const char byte = 'p';
        (void)::write(fd.get(), &byte, 1);
        while (progress.done.load() == 0) std::this_thread::yield();
        // A non-zero done shows that the first byte was taken. The flag has to be set before the
        // second byte is written: that byte wakes the waiting read, and the encoder must then find
        // the flag already up.
        progress.cancel = true;
        (void)::write(fd.get(), &byte, 1);
    });
    const fs::path part = dir / "out.tar.zst.part";
    UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    auto result = write_volumes(part, std::move(fd),
                                VolumeJob{&options, std::nullopt, &progress, &items, 1000, 0, {}},
                                dir / "out.tar.zst", std::uint64_t{65536});
    // The join comes before the assertions, because a failing ASSERT returns from the test and
    // destroying a thread that is still joinable ends the process.
    feeder.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Io);
    // At this level a cancel arrives as an I/O error with the text "cancelled"; the compress_job
    // tests below get the kind Cancelled instead.
    EXPECT_EQ(result.error().io_error()->text(), "cancelled");
    // write_volumes leaves the ".part" in place when it is cancelled, so removing it falls to the
    // caller. What must not appear is out.tar.zst.
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"out.tar.zst.part", "pipe"}));
}

// The whole job cancelled once its encoder runs, before its first file and after it: nothing of
// the job stays behind.
TEST(CompressJob, CancelOnceEncodingStartedLeavesNothing) {
    TempDir dir;
    // Eight files of 1 MiB, each from its own seed, so plenty of work is left when the cancel
    // comes at the first file.
    for (int i = 0; i < 8; ++i) write_file(dir / "t" / ("f" + std::to_string(i)), pseudo_random(1 << 20, i));
    for (const JobPoint at : {JobPoint::InputsCollected, JobPoint::FileDone}) {
        JobProgress progress;
        progress.test_hook = [&](JobPoint point, std::uint64_t count) {
            // For FileDone the flag goes up at count 1 only; for InputsCollected any count will
            // do.
            if (point == at && (at != JobPoint::FileDone || count == 1)) progress.cancel = true;
        };
        CompressOptions o = options_for({dir / "t"}, dir / "out", CompressTarget::TarBz2, CompressLevel::Best);
        o.split = 65536;
        auto result = compress_job(o, progress);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), EngineError::Kind::Cancelled);
        EXPECT_EQ(folder_names(dir / "out"), std::vector<std::string>{});
        // Zero or one, depending on the hook point: once the flag is up, no further file may be
        // completed.
        EXPECT_LE(progress.files_done.load(), 1u);
    }
}

// Cancelled while the job walks a large tree, its ".part" already reserved.
TEST(CompressJob, CancelDuringTheWalkLeavesNothing) {
    TempDir dir;
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 150; ++f) write_file(dir / "t" / std::to_string(d) / std::to_string(f), "x");
    JobProgress progress;
    bool part_reserved = false;
    // The tree has 20 * 150 = 3000 files, so a cancel at item 300 falls well inside the walk.
    progress.test_hook = [&](JobPoint point, std::uint64_t count) {
        if (point != JobPoint::ItemCollected || count != 300) return;
        // The ".part" has to be looked for from inside the hook, since it is gone again once
        // compress_job returns. Without this check the empty folder at the end would prove nothing
        // about cleaning up.
        part_reserved = fs::exists(dir / "out" / "t.tar.gz.part");
        progress.cancel = true;
    };
    auto result = compress_job(options_for({dir / "t"}, dir / "out", CompressTarget::TarGz), progress);
    EXPECT_TRUE(part_reserved);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Cancelled);
    EXPECT_EQ(progress.files_total.load(), 0u);  // the walk never finished
    EXPECT_EQ(folder_names(dir / "out"), std::vector<std::string>{});
}

TEST(Walk, CancelBeforeAnInputStopsTheWalk) {
    TempDir dir;
    write_file(dir / "t" / "f", "x");
    CollectedInputs collected;
    std::unordered_set<std::string> used;
    JobProgress progress;
    progress.cancel = true;
    auto result = walk_input(dir / "t", WalkSettings{}, used, collected, progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Cancelled);
    // The flag was up before the call, so not even the folder "t" may have been collected.
    EXPECT_TRUE(collected.items.empty());
}

}  // namespace
}  // namespace ravelbox::test
