// The 7z target's rules: dictionary sizes by job size, archives without data, failures of the
// inputs, and the whole job with numbered volumes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "compress/compress_fixture.h"
#include "formats/sevenz/sevenz_settings.h"
#include "support/compress_items.h"
#include "support/extract_job.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

// Sets only target and level; a test that wants encrypted names or volumes changes the returned
// options itself, and `encode_items` takes the password as a separate argument.
CompressOptions sevenz_options(CompressLevel level) {
    CompressOptions options;
    options.target = CompressTarget::SevenZ;
    options.level = level;
    return options;
}

TEST(SevenzSettings, DictionaryFollowsTheJobWithinFloorAndPreset) {
    struct Case {
        CompressLevel level;
        std::uint64_t total;
        std::uint32_t dictionary;
    };
    // The expected sizes fit the job size rounded up to a power of two, then held between 64 KiB
    // and the level's ceiling. 3 MiB gives 4 MiB and 40 MiB gives 64 MiB; 10 KiB and an empty job
    // land on the floor; 8 MiB + 1 would round to 16 MiB but stops at Normal's 8 MiB.
    const Case cases[] = {
        {CompressLevel::Best, 10 * 1024, 65'536},
        {CompressLevel::Best, 3 * kMiB, 4 * kMiB},
        {CompressLevel::Fast, 1024 * kMiB, 4 * kMiB},
        {CompressLevel::Normal, 0, 65'536},
        {CompressLevel::Normal, 8 * kMiB + 1, 8 * kMiB},
        {CompressLevel::Best, 40 * kMiB, 64 * kMiB},
    };
    for (const auto& c : cases) {
        const auto s = sevenz_lzma2_settings(c.level, c.total);
        EXPECT_EQ(s.options.dict_size, c.dictionary) << c.total;
        EXPECT_EQ(s.options.lc, 3u);
        EXPECT_EQ(s.options.lp, 0u);
        EXPECT_EQ(s.options.pb, 2u);
    }
    const auto fast = sevenz_lzma2_settings(CompressLevel::Fast, kMiB);
    EXPECT_EQ(fast.options.mf, LZMA_MF_HC4);
    EXPECT_EQ(fast.options.nice_len, 273u);
    EXPECT_EQ(fast.options.depth, 48u);
    // The job here is only 1 MiB, yet the chunk stays at 4 MiB: unlike the dictionary, it does not
    // shrink with the input.
    EXPECT_EQ(fast.chunk_size, 4 * kMiB);
    const auto best = sevenz_lzma2_settings(CompressLevel::Best, kMiB);
    EXPECT_EQ(best.options.mf, LZMA_MF_BT4);
    EXPECT_EQ(best.options.nice_len, 64u);
    EXPECT_EQ(best.chunk_size, 64 * kMiB);
    // A second thread only from six chunks of input on; the best preset's memory allows two.
    EXPECT_EQ(sevenz_lzma2_settings(CompressLevel::Normal, 40 * kMiB).threads, 1u);
    // 100,000 MiB is far beyond six chunks of 64 MiB (384 MiB), so the chunk rule cannot be what
    // holds the count down here. Only the upper bound is checked, so a single thread passes too.
    EXPECT_LE(sevenz_lzma2_settings(CompressLevel::Best, 100'000 * kMiB).threads, 2u);
}

TEST(SevenzTarget, FoldersAndEmptyFilesOnlyWriteNoBlock) {
    TempDir dir;
    fs::create_directories(dir / "src/a/b");
    write_file(dir / "src/a/empty", "");
    // Both rounds write to the same `out.7z`, so the second also needs `encode_items` to succeed
    // with an archive already in place.
    for (bool password : {false, true}) {
        SCOPED_TRACE(password);
        JobProgress progress;
        const fs::path archive = dir / "out.7z";
        std::optional<Password> pw;
        if (password) pw = Password("pw");
        auto options = sevenz_options(CompressLevel::Normal);
        options.encrypt_names = password;
        ASSERT_TRUE(encode_items(items_of(dir / "src"), options, archive, progress, pw));
        // `-ppw` is given in both rounds; the plain archive has no use for it, so one command
        // serves both.
        const std::string listing = run_ok("7zz l -slt -ppw " + quoted(archive));
        EXPECT_NE(listing.find("Blocks = 0\n"), std::string::npos) << listing;
        // Paths are relative to `src`, hence `a/empty` without the source folder in front.
        EXPECT_NE(listing.find("Path = a/empty"), std::string::npos) << listing;
        run_ok("7zz t -ppw " + quoted(archive));
        // Clears the first round's extraction, so that the second comparison sees only files its
        // own round produced.
        fs::remove_all(dir / "ours");
        auto ours = extract_with_engine(archive, dir / "ours", pw);
        ASSERT_TRUE(ours) << error_message(ours.error());
        expect_same_tree(dir / "ours", dir / "src", SnapshotOptions{.folder_times = false, .link_groups = false});
    }
}

TEST(SevenzTarget, AFileGoneBeforeItsTurnEndsTheJobWithIo) {
    TempDir dir;
    write_file(dir / "src/a.txt", "aaaa");
    write_file(dir / "src/b.txt", "bbbb");
    // The items are collected while both files exist and `b.txt` is removed afterwards, so the
    // error has to come from the encoding and not from the walk.
    auto items = items_of(dir / "src");
    fs::remove(dir / "src/b.txt");
    JobProgress progress;
    auto written = encode_items(items, sevenz_options(CompressLevel::Fast), dir / "out.7z", progress);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), EngineError::Kind::Io);
}

TEST(SevenzTarget, CancelDuringTheBlockEndsWithTheCancelledIoError) {
    TempDir dir;
    write_file(dir / "src/a.txt", "aaaa");
    JobProgress progress;
    // Set before the job starts, so the outcome does not depend on timing between threads.
    progress.cancel = true;
    auto written = encode_items(items_of(dir / "src"), sevenz_options(CompressLevel::Fast), dir / "out.7z", progress);
    ASSERT_FALSE(written);
    // An assertion that ends the test, because the next line dereferences `io_error()`. The text
    // then tells a cancel from other Io failures, such as a missing input.
    ASSERT_EQ(written.error().kind(), EngineError::Kind::Io);
    EXPECT_EQ(written.error().io_error()->text(), "cancelled");
}

TEST(SevenzTarget, WholeJobWithVolumesOpensFromTheFirst) {
    TempDir dir;
    const fs::path tree = dir / "src" / "tree";
    fs::create_directories(tree / "sub");
    // Random bytes hardly compress: 200,000 / 65,536 is just over 3, so this file alone spreads
    // the archive over several volumes.
    write_file(tree / "sub/random.bin", pseudo_random(200'000, 11));
    write_file(tree / "text.txt", pseudo_random(100'000, 12, true));
    fs::create_symlink("sub/random.bin", tree / "link");
    // The input is the folder itself, so the archive is named after it and its entries sit below
    // `tree`, which is why the comparisons below look in `x/tree` and `ours/tree`.
    auto options = options_for({tree}, dir / "out", CompressTarget::SevenZ, CompressLevel::Normal);
    options.split = 65'536;
    options.password = Password("vol pw");
    options.encrypt_names = true;
    JobProgress progress;
    auto report = compress_job(options, progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_EQ(report->output.filename(), "tree.7z.001");
    EXPECT_TRUE(fs::exists(dir / "out" / "tree.7z.002"));
    // Only the first volume is named; 7zz finds the rest by their numbers. The space in the
    // password needs the shell quotes, and `-snl` lets the link come back as a link.
    run_ok("7zz x -snl -p'vol pw' -o" + quoted(dir / "x") + " " + quoted(report->output));
    expect_same_tree(dir / "x" / "tree", tree, SnapshotOptions{.folder_times = false, .link_groups = false});
    auto ours = extract_with_engine(report->output, dir / "ours", Password("vol pw"));
    ASSERT_TRUE(ours) << error_message(ours.error());
    expect_same_tree(dir / "ours" / "tree", tree, SnapshotOptions{.folder_times = false, .link_groups = false});
}

}  // namespace
}  // namespace ravelbox::test
