// Whole or numbered-volume output: sizes at the boundary, names, and what a failure or a cancel
// leaves on disk.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <thread>

#include "compress/compress_fixture.h"
#include "common/fd_io.h"
#include "compress/volumes.h"
#include "compress/walk.h"

namespace ravelbox::test {
namespace {

// The archive one input file makes at tar_gz fast; the same request always gives the same bytes.
std::string whole_archive(const TempDir& dir, const fs::path& input) {
    JobProgress progress;
    // No split is set, so the result is one file. A failed job yields an empty string, which the
    // caller's size check then catches.
    auto report = compress_job(options_for({input}, dir / "whole", CompressTarget::TarGz), progress);
    EXPECT_TRUE(report) << error_message(report.error());
    return report ? read_file(report->output) : std::string{};
}

TEST(Volumes, Names) {
    struct Case {
        std::uint64_t number;
        std::uint64_t count;
        std::string suffix;
    };
    // The width follows the number of volumes, not the volume's own number, and is at least three
    // digits: volume 1 of 1000 is ".0001" and volume 7 of 65536 is ".00007". With one width for a
    // whole set, sorting by name gives the volume order, which "cat a.tar.gz.*" below relies on.
    const std::vector<Case> cases = {{1, 2, ".001"},       {12, 12, ".012"},     {999, 999, ".999"},
                                     {1, 1000, ".0001"},   {1000, 1000, ".1000"}, {7, 65536, ".00007"}};
    for (const auto& c : cases)
        EXPECT_EQ(volume_name("/d/x.zip", c.number, c.count), fs::path("/d/x.zip" + c.suffix)) << c.number;
}

TEST(Volumes, EqualSizeIsOneFileOneByteMoreIsTwoVolumes) {
    TempDir dir;
    write_file(dir / "a.bin", pseudo_random(100'000, 5));
    const std::string whole = whole_archive(dir, dir / "a.bin");
    // This keeps both split sizes below at 65536 or more. It also stops the test when
    // whole_archive came back empty, where whole.size() - 1 would wrap around to a huge number.
    ASSERT_GT(whole.size(), 65536u);

    struct Case {
        std::string name;
        std::uint64_t split;
        std::vector<std::pair<std::string, std::uint64_t>> files;
    };
    // An archive that fits its limit exactly keeps the plain name without a number. With a limit
    // one byte lower, the last byte needs a volume of its own, and the first file becomes ".001".
    const std::vector<Case> cases = {
        {"equal", whole.size(), {{"a.tar.gz", whole.size()}}},
        {"one_more_byte", whole.size() - 1, {{"a.tar.gz.001", whole.size() - 1}, {"a.tar.gz.002", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dest = dir / c.name;
        CompressOptions o = options_for({dir / "a.bin"}, dest, CompressTarget::TarGz);
        o.split = c.split;
        JobProgress progress;
        auto report = compress_job(o, progress);
        ASSERT_TRUE(report) << error_message(report.error());
        // For a split archive the reported output is the first volume, while bytes_out is the sum
        // over all of them.
        EXPECT_EQ(report->output, dest / c.files.front().first);
        EXPECT_EQ(report->bytes_out, whole.size());
        std::vector<std::string> names;
        std::string joined;
        for (const auto& [name, size] : c.files) {
            names.push_back(name);
            EXPECT_EQ(fs::file_size(dest / name), size) << name;
            joined += read_file(dest / name);
        }
        // The whole listing is compared, so a leftover ".part" or an empty extra volume would fail
        // here too.
        EXPECT_EQ(folder_names(dest), names);
        EXPECT_TRUE(joined == whole);
    }
    // The volumes joined by cat are the archive the tools read.
    run_ok("cat one_more_byte/a.tar.gz.* | tar -xzf - -O > joined", dir.path());
    EXPECT_EQ(read_file(dir / "joined"), read_file(dir / "a.bin"));
}

TEST(Volumes, LeftoverVolumeFailsTheJobAndOnlyOurVolumesGo) {
    TempDir dir;
    write_file(dir / "a.bin", pseudo_random(200'000, 6));
    const fs::path dest = dir / "out";
    fs::create_directories(dest);
    write_file(dest / "a.tar.gz.003", "leftover");
    CompressOptions o = options_for({dir / "a.bin"}, dest, CompressTarget::TarGz);
    // The input is 200000 pseudo-random bytes that hardly shrink: two full volumes of 70000 and a
    // rest of about 60000. Volumes 1 and 2 can therefore be written before ".003" turns out to be
    // taken.
    o.split = 70'000;  // three volumes
    JobProgress progress;
    auto result = compress_job(o, progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Write);
    // The error names the volume that was in the way, not the archive as a whole.
    EXPECT_EQ(result.error().path(), dest / "a.tar.gz.003");
    ASSERT_TRUE(result.error().io_error());
    EXPECT_EQ(result.error().io_error()->kind(), IoKind::AlreadyExists);
    // The job's own volumes and its ".part" are gone, and the file it did not create is still
    // there with its old content.
    EXPECT_EQ(folder_names(dest), std::vector<std::string>{"a.tar.gz.003"});
    EXPECT_EQ(read_file(dest / "a.tar.gz.003"), "leftover");
}

// The items of one walked input, for driving write_volumes directly.
CollectedInputs walked(const fs::path& input) {
    CollectedInputs collected;
    std::unordered_set<std::string> used;
    JobProgress progress;
    EXPECT_TRUE(walk_input(input, WalkSettings{}, used, collected, progress));
    return collected;
}

// O_EXCL makes this fail on an existing file instead of reusing it; the descriptor is then
// invalid, which the caller asserts against.
UniqueFd create_part(const fs::path& path) {
    return UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
}

TEST(Volumes, AFileMadeAtTheOutputNameMeanwhileIsKept) {
    TempDir dir;
    write_file(dir / "a.txt", "mine");
    const CollectedInputs collected = walked(dir / "a.txt");
    const CompressOptions options = options_for({dir / "a.txt"}, dir.path(), CompressTarget::TarGz);
    JobProgress progress;
    // The job points at options, progress and collected.items, so all three must live until
    // write_volumes returns.
    VolumeJob job{&options, std::nullopt, &progress, &collected.items, collected.bytes, 0, {}};
    const fs::path part = dir / "a.tar.gz.part";
    UniqueFd fd = create_part(part);
    ASSERT_TRUE(fd);
    // The file appears after the ".part" was created, so a check made before the job started could
    // not have seen it. Only the last step, giving the archive its final name, can notice it, and
    // that step has to refuse rather than overwrite.
    write_file(dir / "a.tar.gz", "someone else's");
    auto result = write_volumes(part, std::move(fd), job, dir / "a.tar.gz", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Write);
    EXPECT_EQ(result.error().path(), dir / "a.tar.gz");
    EXPECT_NE(error_message(result.error()).find("entity already exists"), std::string::npos)
        << error_message(result.error());
    EXPECT_EQ(read_file(dir / "a.tar.gz"), "someone else's");
}

TEST(Volumes, RenameNeverReplaces) {
    TempDir dir;
    write_file(dir / "from", "new");
    write_file(dir / "to", "old");
    auto taken = rename_no_replace(dir / "from", dir / "to");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().kind(), IoKind::AlreadyExists);
    EXPECT_EQ(read_file(dir / "to"), "old");
    // A refused rename leaves the source in place as well, so the same file can be moved to a free
    // name next.
    EXPECT_EQ(read_file(dir / "from"), "new");
    ASSERT_TRUE(rename_no_replace(dir / "from", dir / "free"));
    EXPECT_EQ(read_file(dir / "free"), "new");
    EXPECT_FALSE(fs::exists(dir / "from"));
}

// Cancelling while volume 2 is copied: the source is a pipe, so the copy waits for bytes that
// the test hands over only once the flag is set.
TEST(Volumes, CancelWhileCopyingRemovesEveryVolume) {
    ::signal(SIGPIPE, SIG_IGN);
    TempDir dir;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    JobProgress progress;
    const std::uint64_t volume = 65536;
    // go_on holds back the feeder's last byte; returned releases the watcher if the copy ends
    // without ever making volume 2.
    std::atomic<bool> go_on{false};
    std::atomic<bool> returned{false};  // so that a failing copy cannot leave the helpers waiting
    std::thread feeder([&] {
        // 65636 bytes fill volume 1 and put 100 into volume 2, after which the pipe is empty and
        // the copy waits inside volume 2. A pipe may hold less than this at once, so the write
        // needs its own thread while the copy drains it.
        const std::string first(volume + 100, 'v');
        (void)write_all(write_end.get(), std::as_bytes(std::span(first)));
        while (!go_on.load()) std::this_thread::yield();
        const char one = 'w';
        (void)write_all(write_end.get(), std::as_bytes(std::span(&one, 1)));
    });
    std::thread watcher([&] {
        while (!fs::exists(dir / "x.tar.002") && !returned.load()) std::this_thread::yield();
        // The existence of ".002" shows that the copy has reached volume 2. The flag is set before
        // go_on, so the byte that wakes the copy cannot arrive ahead of the cancel.
        progress.cancel = true;
        go_on = true;
    });
    // Three volumes are announced, 196608 bytes, far more than the feeder delivers, so the copy
    // cannot finish on its own.
    auto result = cut_volumes(read_end.get(), 3 * volume, dir / "x.tar", volume, progress);
    returned = true;
    go_on = true;
    // This has to come before feeder.join(), or a feeder stuck on a full pipe would never return.
    // SIGPIPE is ignored at the top of the test because its default action would kill the process
    // here.
    read_end.reset();  // a feeder still writing gets EPIPE instead of waiting
    watcher.join();
    feeder.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Write);
    EXPECT_EQ(result.error().path(), dir / "x.tar.002");
    ASSERT_TRUE(result.error().io_error());
    EXPECT_EQ(result.error().io_error()->text(), "cancelled");
    // Volume 1 was already complete and is removed all the same: a set that lacks volumes is of no
    // use.
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{});
}

TEST(Volumes, ShortSourceIsAnUnexpectedEnd) {
    TempDir dir;
    write_file(dir / "src", std::string(70'000, 's'));
    UniqueFd fd(::open((dir / "src").c_str(), O_RDONLY));
    JobProgress progress;
    // The source holds 70000 bytes but 140000 are announced. Volume 1 takes 65536, which leaves
    // 4464 for volume 2, so the end comes there and the error names ".002".
    auto result = cut_volumes(fd.get(), 140'000, dir / "x.tar", 65536, progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().path(), dir / "x.tar.002");
    EXPECT_EQ(result.error().io_error()->kind(), IoKind::UnexpectedEof);
    EXPECT_EQ(folder_names(dir.path()), std::vector<std::string>{"src"});
}

}  // namespace
}  // namespace ravelbox::test
