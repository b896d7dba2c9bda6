// The rules of each ZIP entry that users notice: what is stored, what is encrypted, DOS times and
// their limits, ZIP64 fields, duplicate names, unreadable inputs, cancel, and the whole job with
// numbered volumes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "compress/compress_fixture.h"
#include "formats/zip/zip_entry_options.h"
#include "support/compress_items.h"
#include "support/extract_job.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

// The value of `key` for each entry of a `7zz l -slt` listing, the archive's own block first.
std::vector<std::string> slt_values(const std::string& listing, const std::string& key) {
    // A block without the key adds nothing, so the positions depend on the key: `Path` also yields
    // the archive itself, while `Method` and `Encrypted` yield only the entries in the tests
    // below. Matching from the start of the line keeps `Size` from picking up `Packed Size`.
    std::vector<std::string> out;
    std::istringstream in(listing);
    std::string line;
    const std::string prefix = key + " = ";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

// Builds an item without touching the disk. The size is only what the caller claims, which lets
// tests describe missing files or sizes of several gigabytes.
CompressItem file_item(const fs::path& source, std::string name, std::uint64_t size) {
    CompressItem item;
    item.source = source;
    item.name = std::move(name);
    item.kind.value = InputKind::File{};
    item.size = size;
    item.mode = 0644;
    // An instant in September 2020, within the range of both DOS and 32-bit Unix times.
    item.mtime = 1'600'000'000;
    return item;
}

// Without a method, the choice is left to what the level implies; a name is passed on exactly as
// given, blanks and capitals included.
CompressOptions zip_options(CompressLevel level, std::optional<std::string> method = std::nullopt) {
    CompressOptions options;
    options.target = CompressTarget::Zip;
    options.level = level;
    options.zip_method = std::move(method);
    return options;
}

// The local time `seconds` after midnight of the given day, as an instant.
std::int64_t local_instant(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    // `std::tm` counts years from 1900 and months from 0, so June 2020 becomes 120 and 5.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Lets `mktime` find out whether summer time applies on that day; a fixed value could move the
    // result by an hour in some time zones.
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm));
}

TEST(ZipEntryOptions, MethodAndLevelFollowTheRequest) {
    struct Case {
        CompressLevel level;
        std::optional<std::string> method;
        std::uint64_t size;
        // Not the method numbers found in a ZIP header: bzip2, for example, is 3 here and 12 in
        // the file.
        std::uint8_t want_method;
        // Empty for stored entries, which have no level.
        std::optional<std::int64_t> want_level;
    };
    // Storing wins from either side: the level `Store` overrides a named method, and the method
    // `stored` overrides the level `Best`. Names are matched without regard to case or surrounding
    // blanks, and an unknown one falls back to deflate. The same level means different numbers for
    // each method: `Fast` is 2 for deflate, 5 for bzip2 and 3 for xz.
    const Case cases[] = {
        {CompressLevel::Best, std::nullopt, 10, 1, 9},
        {CompressLevel::Fast, std::string(" Deflate "), 10, 1, 2},
        {CompressLevel::Store, std::string("bzip2"), 10, 0, std::nullopt},
        {CompressLevel::Best, std::string("stored"), 10, 0, std::nullopt},
        {CompressLevel::Best, std::string("bzip2"), 0, 0, std::nullopt},  // empty: stored even at best
        {CompressLevel::Fast, std::string("bzip2"), 10, 3, 5},
        {CompressLevel::Normal, std::string("bzip2"), 10, 3, 9},
        {CompressLevel::Best, std::string("zstd"), 10, 5, 19},
        {CompressLevel::Fast, std::string("xz"), 10, 10, 3},
        {CompressLevel::Normal, std::string("ppmd"), 10, 11, 6},
        {CompressLevel::Normal, std::string("nonsense"), 10, 1, 6},
    };
    for (const auto& c : cases) {
        // The path `/x` need not exist, because the options follow from the item's fields and not
        // from the file.
        auto options = zip_entry_options(zip_options(c.level, c.method), file_item("/x", "x", c.size), std::nullopt);
        ASSERT_TRUE(options);
        EXPECT_EQ(options->method, c.want_method) << c.method.value_or("(none)");
        EXPECT_EQ(options->level, c.want_level) << c.method.value_or("(none)");
    }
}

TEST(ZipEntryOptions, DosTimeLimitsAndTheExtendedTimestamp) {
    const auto options = zip_options(CompressLevel::Normal);
    auto item = file_item("/x", "x", 1);

    // Second 59 would round into the next minute: it is kept as 58.
    item.mtime = local_instant(2020, 6, 15, 13, 45, 59);
    auto at_59 = zip_entry_options(options, item, std::nullopt);
    ASSERT_TRUE(at_59);
    // A DOS date packs the years since 1980, the month and the day into 16 bits: 40 * 512 + 6 * 32
    // + 15 = 20,687.
    EXPECT_EQ(at_59->modified.date, (2020 - 1980) * 512 + 6 * 32 + 15);
    // DOS times count seconds in steps of two, so 59 is halved and cut to 29, which reads back as
    // 58. In all: 26,624 + 1,440 + 29 = 28,093.
    EXPECT_EQ(at_59->modified.time, 13 * 2048 + 45 * 32 + 29);
    // The extended timestamp keeps the exact second that the DOS time loses.
    EXPECT_EQ(at_59->unix_mtime, static_cast<std::uint32_t>(*item.mtime));

    // Before 1980 DOS has no date: the entry gets today's, and keeps its real time in 0x5455.
    item.mtime = local_instant(1979, 12, 31, 12, 0, 0);
    // The current date is taken before and after the call and either is accepted, since midnight
    // may pass in between.
    const DosDateTime before = dos_date_time_now_utc();
    auto old = zip_entry_options(options, item, std::nullopt);
    const DosDateTime after = dos_date_time_now_utc();
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->modified.date == before.date || old->modified.date == after.date);
    EXPECT_EQ(old->unix_mtime, static_cast<std::uint32_t>(*item.mtime));

    // Before 1970 there is no Unix time either; after 2106 it does not fit 32 bits.
    item.mtime = -86'400;
    // One day before the start of 1970, the first of three cases without a timestamp.
    EXPECT_FALSE(zip_entry_options(options, item, std::nullopt)->unix_mtime);
    // Exactly 2^32, one more than the largest value that 32 bits can hold.
    item.mtime = 4'294'967'296;
    EXPECT_FALSE(zip_entry_options(options, item, std::nullopt)->unix_mtime);
    item.mtime.reset();
    EXPECT_FALSE(zip_entry_options(options, item, std::nullopt)->unix_mtime);
}

TEST(ZipEntryOptions, LargeFromJustAboveTheMarginAndModeWithoutSpecialBits) {
    const auto options = zip_options(CompressLevel::Normal);
    // One byte below 3.5 GiB, the last size that goes without ZIP64 fields. The threshold lies 512
    // MiB under the 4 GiB that 32-bit sizes can express.
    auto item = file_item("/x", "x", 0xDFFFFFFF);
    // Includes the set-user-ID bit, which must be gone from the permissions stored: 04755 becomes
    // 0755.
    item.mode = 04755;
    auto at_limit = zip_entry_options(options, item, std::nullopt);
    ASSERT_TRUE(at_limit);
    EXPECT_FALSE(at_limit->large_file);
    EXPECT_EQ(at_limit->permissions, 0755u);
    item.size += 1;
    EXPECT_TRUE(zip_entry_options(options, item, std::nullopt)->large_file);
}

TEST(ZipTarget, StoreLevelStoresEveryEntryAndFoldersStayUnencrypted) {
    TempDir dir;
    fs::create_directories(dir / "src/folder");
    write_file(dir / "src/folder/text.txt", pseudo_random(50'000, 4, true));
    write_file(dir / "src/empty", "");
    fs::create_symlink("folder/text.txt", dir / "src/link");
    const auto items = items_of(dir / "src");

    // The two ways to ask for storing, by level and by method, each combined with a setting that
    // would otherwise compress. Both have to give the same listing.
    for (const auto& [level, method] : {std::pair{CompressLevel::Store, "bzip2"}, std::pair{CompressLevel::Best, "stored"}}) {
        JobProgress progress;
        const fs::path zip = dir / "stored.zip";
        ASSERT_TRUE(encode_items(items, zip_options(level, method), zip, progress, Password("pw")));
        const std::string listing = run_ok("7zz l -slt -ppw " + quoted(zip));
        // The archive's own path comes first here, so this list is one longer than the two below.
        EXPECT_EQ(slt_values(listing, "Path"), (std::vector<std::string>{zip.string(), "empty", "folder", "folder/text.txt", "link"}));
        EXPECT_EQ(slt_values(listing, "Method"),
                  (std::vector<std::string>{"AES-256 Store", "Store", "AES-256 Store", "AES-256 Store"}));
        // The folder is never encrypted; the empty file and the link are, like any file.
        EXPECT_EQ(slt_values(listing, "Encrypted"), (std::vector<std::string>{"+", "-", "+", "+"}));
        run_ok("7zz t -ppw " + quoted(zip));
    }
}

TEST(ZipTarget, EmptyFileIsStillOpenedAndAnUnreadableOneBecomesAnIssue) {
    TempDir dir;
    write_file(dir / "kept.txt", "kept");
    // The missing file claims size 0. An encoder that trusted the size and skipped opening it
    // would write an empty entry in place of reporting the problem.
    std::vector<CompressItem> items{file_item(dir / "missing", "missing", 0), file_item(dir / "kept.txt", "kept.txt", 4)};
    JobProgress progress;
    // Collects what went wrong with single items, while the job as a whole still succeeds.
    WriteInput input;
    const fs::path zip = dir / "out.zip";
    auto written = encode_items(items, zip_options(CompressLevel::Best), zip, progress, std::nullopt, &input);
    ASSERT_TRUE(written) << error_message(written.error());
    ASSERT_EQ(input.issues.size(), 1u);
    EXPECT_EQ(input.issues[0].path, "missing");
    EXPECT_EQ(input.issues[0].code, "unreadable");
    EXPECT_EQ(input.skipped, 1u);
    // The skipped item must leave no trace in the archive, not even an empty entry.
    EXPECT_EQ(slt_values(run_ok("7zz l -slt " + quoted(zip)), "Path"), (std::vector<std::string>{zip.string(), "kept.txt"}));
}

TEST(ZipTarget, DuplicateNamesEndTheJobWithOther) {
    TempDir dir;
    write_file(dir / "a", "one");
    // Both items read the same existing file, so the repeated name is the only reason left for the
    // job to fail.
    std::vector<CompressItem> items{file_item(dir / "a", "same", 3), file_item(dir / "a", "same", 3)};
    JobProgress progress;
    auto written = encode_items(items, zip_options(CompressLevel::Normal), dir / "out.zip", progress);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), EngineError::Kind::Other);
}

TEST(ZipTarget, CancelBeforeAnItemEndsWithCancelled) {
    TempDir dir;
    write_file(dir / "a", "one");
    std::vector<CompressItem> items{file_item(dir / "a", "a", 3)};
    JobProgress progress;
    // Set before the job starts, so the result does not depend on how far another thread gets.
    progress.cancel = true;
    auto written = encode_items(items, zip_options(CompressLevel::Normal), dir / "out.zip", progress);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), EngineError::Kind::Cancelled);
}

// Entries whose packed data outgrows what is held in memory stream out behind a header that is
// patched at the end; entries marked large carry ZIP64 sizes from the start.
TEST(ZipTarget, BigAndLargeMarkedEntriesReadBackEverywhere) {
    TempDir dir;
    write_file(dir / "src/big.bin", pseudo_random(3'000'000, 9));
    write_file(dir / "src/small.txt", pseudo_random(20'000, 10, true));
    auto items = items_of(dir / "src");
    // Marked large as if the walk had seen more than 3.5 GiB: the fields must still be right.
    items[1].size = 0xE0000000;
    for (const char* method : {"stored", "deflate"}) {
        for (bool password : {false, true}) {
            SCOPED_TRACE(std::string(method) + (password ? " with password" : ""));
            JobProgress progress;
            const fs::path zip = dir / "big.zip";
            std::optional<Password> pw;
            if (password) pw = Password("pw");
            ASSERT_TRUE(encode_items(items, zip_options(CompressLevel::Normal, method), zip, progress, pw));
            run_ok("7zz t -ppw " + quoted(zip));
            // Emptied for each round, so that files left by the previous one cannot hide a failed
            // extraction.
            fs::remove_all(dir / "ours");
            auto ours = extract_with_engine(zip, dir / "ours", pw);
            ASSERT_TRUE(ours) << error_message(ours.error());
            expect_same_tree(dir / "ours", dir / "src", SnapshotOptions{.folder_times = false, .link_groups = false});
            // Info-ZIP's unzip cannot decrypt AES entries, so it is asked only about archives
            // without a password.
            if (!password) {
                fs::remove_all(dir / "unzip");
                run_ok("unzip -q " + quoted(zip) + " -d " + quoted(dir / "unzip"));
                expect_same_tree(dir / "unzip", dir / "src", SnapshotOptions{.folder_times = false, .link_groups = false});
            }
        }
    }
}

// More than 65,535 entries need the ZIP64 end records.
TEST(ZipTarget, ManyEntriesGetZip64EndRecords) {
    TempDir dir;
    write_file(dir / "one", "x");
    std::vector<CompressItem> items;
    constexpr int kCount = 70'000;
    // All items share one source file of a single byte, which keeps the test small on disk. Their
    // names have to differ, as a repeated one would end the job.
    for (int i = 0; i < kCount; ++i) items.push_back(file_item(dir / "one", "f" + std::to_string(i), 1));
    JobProgress progress;
    const fs::path zip = dir / "many.zip";
    ASSERT_TRUE(encode_items(items, zip_options(CompressLevel::Store), zip, progress));
    const std::string tested = run_ok("7zz t " + quoted(zip));
    // An independent count by 7zz, before the engine's own reader is asked for the same number.
    EXPECT_NE(tested.find("Files: 70000"), std::string::npos) << tested;
    JobProgress listing_progress;
    auto listing = open_archive(zip, ListingOptions{}, listing_progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->entries.size(), static_cast<std::size_t>(kCount));
}

TEST(ZipTarget, WholeJobWithVolumesOpensFromTheFirst) {
    TempDir dir;
    const fs::path tree = dir / "src" / "tree";
    fs::create_directories(tree / "sub");
    write_file(tree / "sub/random.bin", pseudo_random(200'000, 11));
    write_file(tree / "text.txt", pseudo_random(100'000, 12, true));
    fs::create_symlink("sub/random.bin", tree / "link");
    auto options = options_for({tree}, dir / "out", CompressTarget::Zip, CompressLevel::Normal);
    // The 200,000 random bytes barely compress and need at least four volumes of this size, so an
    // entry's data continues from one volume into the next.
    options.split = 65'536;
    options.password = Password("vol pw");
    JobProgress progress;
    auto report = compress_job(options, progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty());
    // The report names the first volume, the one to open in order to read the whole set.
    EXPECT_EQ(report->output.filename(), "tree.zip.001");
    EXPECT_TRUE(fs::exists(dir / "out" / "tree.zip.002"));
    // The password contains a blank and is therefore quoted for the shell.
    run_ok("7zz x -snl -p'vol pw' -o" + quoted(dir / "x") + " " + quoted(report->output));
    // The archive keeps the chosen folder as its top level, hence `tree` below the destination.
    expect_same_tree(dir / "x" / "tree", tree, SnapshotOptions{.folder_times = false, .link_groups = false});
}

}  // namespace
}  // namespace ravelbox::test
