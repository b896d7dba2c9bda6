// Extracting ZIP archives through the whole job: the tree equals what unzip and bsdtar make of the
// same archive, encrypted and damaged entries become issues while the rest is written, and worker
// threads share one directory.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sched.h>

#include <algorithm>
#include <ctime>
#include <optional>
#include <thread>

#include "ravelbox/extract.h"
#include "formats/zip/zip_extract.h"
#include "formats/zip/zip_reader.h"
#include "ravelbox/open.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"
#include "common/source.h"
#include "common/workers.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_ok;
using test::shell_quote;
using test::TempDir;

const fs::path kMakeTree = fs::path(__FILE__).parent_path().parent_path().parent_path() / "extract/make_tree.py";
const fs::path kFixtureScript = fs::path(__FILE__).parent_path() / "zip_fixture.py";

ArchiveListing listing_of(const fs::path& zip, const std::optional<Password>& password = std::nullopt) {
    JobProgress progress;
    ListingOptions options;
    options.encoding = NameEncoding::utf8();
    options.password = password;
    auto listing = open_archive(zip, options, progress);
    if (!listing) ADD_FAILURE() << error_message(listing.error());
    return listing ? std::move(*listing) : ArchiveListing{};
}

Result<JobReport> extract_to(const ArchiveListing& listing, const fs::path& dest, JobProgress& progress) {
    ExtractOptions options;
    options.dest = dest;
    options.folder_mode = FolderMode::Never;
    return extract_archive(listing, options, progress);
}

std::vector<std::string> issue_codes(const JobReport& report) {
    std::vector<std::string> out;
    for (const auto& i : report.issues) out.push_back(i.path + ":" + i.code);
    return out;
}

TEST(ZipWorkers, CountFollowsItemsAndProcessors) {
    struct Case {
        std::size_t items;
        std::optional<unsigned> processors;
        std::size_t workers;
    };
    const Case cases[] = {{3, 16, 1}, {4, 16, 4}, {100, 16, 8}, {100, 0, 1}, {100, std::nullopt, 2}, {5, 3, 3}, {0, 8, 1}};
    for (const auto& c : cases) EXPECT_EQ(zip_worker_count(c.items, c.processors), c.workers) << c.items;
}

struct ReferenceCase {
    const char* name;
    const char* make;     // run in the fixture folder with the tree in "src"
    const char* extract;  // the reference extraction, run in an empty folder; $A is the archive
};

void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

class ZipMatchesReference : public testing::TestWithParam<ReferenceCase> {};

TEST_P(ZipMatchesReference, SameTreeAsTheReferenceTool) {
    TempDir dir;
    run_ok("python3 " + quoted(kMakeTree) + " src", dir.path());
    run_ok(GetParam().make, dir.path());
    const fs::path archive = dir / GetParam().name;
    fs::create_directory(dir / "ref");
    std::string extract = GetParam().extract;
    extract.replace(extract.find("$A"), 2, quoted(archive));
    run_ok(extract, dir / "ref");

    JobProgress progress;
    auto report = extract_to(listing_of(archive), dir / "ours", progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().path << ": " << report->issues.front().detail;
    test::SnapshotOptions compare;
    compare.link_groups = false;  // ZIP stores hard-linked files as separate copies
    // Folders take the listed MS-DOS time (2-second steps); the reference tools use the extended one.
    compare.folder_times = false;
    test::expect_same_tree(dir / "ours", dir / "ref", compare);
    EXPECT_EQ(progress.files_done.load(), progress.files_total.load());
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ZipMatchesReference,
    testing::Values(ReferenceCase{"info.zip", "cd src && zip -q -r -y ../info.zip top", "unzip -q $A"},
                    ReferenceCase{"bsd.zip", "bsdtar --format zip -cf bsd.zip -C src top", "bsdtar -xpf $A"},
                    ReferenceCase{"deflate64.zip", "cd src && 7zz a -tzip -mm=Deflate64 -snl ../deflate64.zip top >/dev/null",
                                  "unzip -q $A"}),
    [](const auto& info) { return std::string(info.param.name).substr(0, std::string(info.param.name).find('.')); });

// Many files: several workers, each with its own reader, all bytes equal to the source.
TEST(ZipExtract, ManyFilesWithEveryEncryptionOverWorkers) {
    TempDir dir;
    fs::create_directories(dir / "src/d");
    for (int i = 0; i < 120; ++i)
        test::write_file(dir / "src/d" / ("f" + std::to_string(i)), test::pseudo_random(static_cast<std::size_t>(i * 997), i, i % 2 == 0));
    for (const char* enc : {"AES256", "ZipCrypto"}) {
        const fs::path zip = dir / (std::string(enc) + ".zip");
        run_ok("7zz a -tzip -mem=" + std::string(enc) + " -pworkers " + quoted(zip) + " d >/dev/null", dir / "src");
        JobProgress progress;
        const fs::path out = dir / (std::string("out-") + enc);
        auto report = extract_to(listing_of(zip, Password("workers")), out, progress);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_TRUE(report->issues.empty());
        EXPECT_EQ(report->files, 120u);
        for (int i = 0; i < 120; ++i) {
            const std::string name = "d/f" + std::to_string(i);
            EXPECT_TRUE(test::read_file(out / name) == test::read_file(dir / "src" / name)) << name;
        }
    }
}

TEST(ZipExtract, WrongPasswordIsAnIssuePerEntryAndPlainEntriesAreWritten) {
    TempDir dir;
    for (const char* name : {"s1", "s2", "s3", "plain"}) test::write_file(dir / name, test::pseudo_random(3000, 5, true));
    run_ok("zip -q -P right m.zip s1 s2 s3 && zip -q m.zip plain", dir.path());
    ArchiveListing listing = listing_of(dir / "m.zip", Password("right"));
    listing.password = Password("wrong");
    JobProgress progress;
    auto report = extract_to(listing, dir / "out", progress);
    ASSERT_TRUE(report) << error_message(report.error());
    auto codes = issue_codes(*report);
    std::sort(codes.begin(), codes.end());  // workers finish in any order
    EXPECT_EQ(codes, (std::vector<std::string>{"s1:wrong_password", "s2:wrong_password", "s3:wrong_password"}));
    EXPECT_EQ(report->issues.front().detail, "wrong password");
    EXPECT_TRUE(fs::exists(dir / "out/plain"));
    for (const char* name : {"s1", "s2", "s3"}) EXPECT_FALSE(fs::exists(dir / "out" / name)) << name;
}

// A damaged entry fails its CRC before the file is finished: it is reported and removed, and the
// entries after it are still extracted.
TEST(ZipExtract, DamagedEntryIsReportedAndLeavesNoFile) {
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d"}) test::write_file(dir / name, test::pseudo_random(5000, 6, false));
    run_ok("zip -q -0 z.zip a b c d", dir.path());
    auto reader = open_zip(*discover_volumes(dir / "z.zip"));
    const auto& rec = reader->entries()[1];
    auto bytes = test::read_bytes(dir / "z.zip");
    bytes[rec.local_header_offset + 30 + rec.name.size() + 4000] ^= std::byte{0x10};
    test::write_file(dir / "damaged.zip", as_chars(bytes));

    JobProgress progress;
    auto report = extract_to(listing_of(dir / "damaged.zip"), dir / "out", progress);
    ASSERT_TRUE(report) << error_message(report.error());
    ASSERT_EQ(issue_codes(*report), std::vector<std::string>{"b:corrupt"});
    EXPECT_EQ(report->issues.front().detail, "read error: checksum mismatch");
    EXPECT_FALSE(fs::exists(dir / "out/b"));
    for (const char* name : {"a", "c", "d"}) EXPECT_TRUE(fs::exists(dir / "out" / name)) << name;
}

TEST(ZipExtract, ExtendedTimestampAndLinkTargets) {
    TempDir dir;
    run_ok("python3 " + quoted(kFixtureScript) + " links_times lt.zip", dir.path());
    JobProgress progress;
    auto report = extract_to(listing_of(dir / "lt.zip"), dir / "out", progress);
    ASSERT_TRUE(report) << error_message(report.error());
    // The target is cut at 4096 bytes, which Linux refuses (it takes 4095 at most): an issue
    // for that link alone.
    ASSERT_EQ(issue_codes(*report), std::vector<std::string>{"long_link:link_failed"});
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out/stamped.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1234567890);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(fs::read_symlink(dir / "out/link_4000").native(), std::string(4000, 'u'));
}

// Folders too take the extended timestamp to the second; the MS-DOS time would round an odd
// second. A file deep inside makes the folders before their own entries are reached.
TEST(ZipExtract, FoldersTakeTheExtendedTimestamp) {
    TempDir dir;
    fs::create_directories(dir / "src/top/mid/low");
    test::write_file(dir / "src/top/mid/low/f", "x");
    run_ok("touch -d @1234567891 top/mid/low top/mid top", dir / "src");
    run_ok("zip -q -r ../t.zip top", dir / "src");
    JobProgress progress;
    auto report = extract_to(listing_of(dir / "t.zip"), dir / "out", progress);
    ASSERT_TRUE(report) << error_message(report.error());
    for (const char* folder : {"top", "top/mid", "top/mid/low"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir / "out" / folder).c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_mtime, 1234567891) << folder;
    }
}

// The workers start on files while the folder entries are still being made; the tree is the one
// that making every folder entry first, on one thread, gives: times and modes, the folder that
// came into being as the parent of another, a file and a folder of one name.
TEST(ZipExtract, FolderEntriesInAnyOrderGiveTheTreeOfOneThread) {
    TempDir dir;
    run_ok("python3 " + quoted(kFixtureScript) + " folder_order order.zip", dir.path());
    const ArchiveListing listing = listing_of(dir / "order.zip");
    const auto extract = [&](const fs::path& dest, bool one_processor) -> std::vector<std::string> {
        std::optional<Result<JobReport>> report;
        std::thread([&] {
            if (one_processor) {
                cpu_set_t set;
                CPU_ZERO(&set);
                ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
                int first = 0;
                while (!CPU_ISSET(first, &set)) ++first;
                CPU_ZERO(&set);
                CPU_SET(first, &set);
                ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
                ASSERT_EQ(processors_for_process(), 1u);
            }
            JobProgress progress;
            report = extract_to(listing, dest, progress);
        }).join();
        if (!report || !*report) {
            ADD_FAILURE() << (report ? error_message(report->error()) : "no report");
            return {"failed"};
        }
        return issue_codes(**report);
    };
    // Folders that keep the time of their making get one fixed time in every tree compared, since
    // two extractions may fall in different seconds.
    const auto settle_own_times = [](const fs::path& root) {
        for (const char* folder : {"p", "deep/a", "deep/a/b/c"}) {
            const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
            EXPECT_EQ(::utimensat(AT_FDCWD, (root / folder).c_str(), times, 0), 0) << folder;
        }
    };
    const auto one = extract(dir / "one", true);
    // Made as the parent of p/q before its own entry came: not the entry's.
    struct stat own {};
    ASSERT_EQ(::stat((dir / "one/p").c_str(), &own), 0);
    EXPECT_GT(own.st_mtime, 1'600'000'000);
    settle_own_times(dir / "one");
    for (int round = 0; round < 6; ++round) {
        const fs::path out = dir / ("all" + std::to_string(round));
        EXPECT_EQ(extract(out, false), one);
        settle_own_times(out);
        test::expect_same_tree(out, dir / "one");
    }
    const auto year_and_mode = [&](const char* folder) {
        struct stat st {};
        EXPECT_EQ(::stat((dir / "one" / folder).c_str(), &st), 0) << folder;
        std::tm local{};
        localtime_r(&st.st_mtime, &local);
        return std::pair{local.tm_year + 1900, st.st_mode & 07777};
    };
    // The entry's time and mode, even where the entry comes after the folder's files.
    EXPECT_EQ(year_and_mode("late"), std::pair(2001, 0750u));
    EXPECT_EQ(year_and_mode("p/q"), std::pair(2002, 0755u));
    EXPECT_EQ(year_and_mode("deep/a/b"), std::pair(2008, 0711u));
    EXPECT_EQ(year_and_mode("dup"), std::pair(2009, 0750u));
    EXPECT_TRUE(fs::is_directory(dir / "one/x"));
}

// Enough entries that their destinations are worked out on several threads: the names that climb
// out are still reported in the archive's order, and every other file is written where it belongs.
TEST(ZipExtract, UnsafeNamesAmongManyAreReportedInOrder) {
    TempDir dir;
    constexpr int kCount = 6000;
    run_ok("python3 " + quoted(kFixtureScript) + " scattered_unsafe many.zip " + std::to_string(kCount), dir.path());
    const ArchiveListing listing = listing_of(dir / "many.zip");
    JobProgress progress;
    auto report = extract_to(listing, dir / "out", progress);
    ASSERT_TRUE(report) << error_message(report.error());
    std::vector<std::string> expected;
    int written = 0;
    for (int i = 0; i < kCount; ++i) {
        char name[32];
        if (i % 997 == 3) {
            std::snprintf(name, sizeof name, "../up%06d", i);
            expected.push_back(std::string(name) + ":unsafe_path");
        } else if (i % 501 == 0) {
            std::snprintf(name, sizeof name, "f%d/%06d", i % 7, i);
            EXPECT_EQ(test::read_file(dir / "out" / name), std::to_string(i)) << name;
        }
        written += i % 997 != 3;
    }
    EXPECT_EQ(issue_codes(*report), expected);
    EXPECT_EQ(report->files, static_cast<std::uint64_t>(written));
    EXPECT_FALSE(fs::exists(dir / "up000003"));
}

TEST(ZipExtract, CancelledJobLeavesNothing) {
    TempDir dir;
    fs::create_directories(dir / "src");
    for (int i = 0; i < 40; ++i) test::write_file(dir / "src" / std::to_string(i), test::pseudo_random(100000, i, true));
    run_ok("zip -q -r ../c.zip .", dir / "src");
    JobProgress progress;
    progress.cancel = true;
    auto report = extract_to(listing_of(dir / "c.zip"), dir / "out", progress);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), EngineError::Kind::Cancelled);
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
}

TEST(ZipExtract, TestRunReadsEverythingAndWritesNothing) {
    TempDir dir;
    for (const char* name : {"a", "b", "c", "d", "e"}) test::write_file(dir / name, test::pseudo_random(20000, 8, true));
    run_ok("zip -q z.zip a b c d e", dir.path());
    ExtractOptions options;
    options.dest = dir / "out";
    options.test = true;
    JobProgress progress;
    auto report = extract_archive(listing_of(dir / "z.zip"), options, progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty());
    EXPECT_EQ(report->bytes, 100000u);
    EXPECT_FALSE(fs::exists(dir / "out/a"));
}

}  // namespace
}  // namespace ravelbox
