// Non-solid RAR archives are extracted on several workers: the tree and the issues (damaged
// entries, a wrong password, each its own) are those of a run on one processor, which decodes in
// order on the calling thread; windows in flight keep to the memory limit; a cancel ends the job.
#include <gtest/gtest.h>
#include <sched.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/rar/rar5_craft.h"
#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/memory_limit.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// Confines this thread, and so the threads the job starts, to one processor while it lives:
// the job then sees one core and keeps to the calling thread.
class OneProcessor {
public:
    OneProcessor() {
        CPU_ZERO(&saved_);
        EXPECT_EQ(sched_getaffinity(0, sizeof saved_, &saved_), 0);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        EXPECT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    }
    ~OneProcessor() { sched_setaffinity(0, sizeof saved_, &saved_); }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t saved_;
};

struct Outcome {
    std::optional<EngineError::Kind> failure;
    std::vector<JobIssue> issues;
    Tree tree;
};

Outcome extract(const fs::path& archive, const std::optional<std::string>& password, const fs::path& dest) {
    JobProgress progress;
    ListingOptions listing_options;
    if (password) listing_options.password = Password(*password);
    auto listing = open_archive(archive, listing_options, progress);
    EXPECT_TRUE(listing) << archive << ": " << (listing ? "" : error_message(listing.error()));
    if (!listing) return {};
    ExtractOptions options;
    options.dest = dest;
    options.folder_mode = FolderMode::Never;
    auto report = extract_archive(*listing, options, progress);
    Outcome out;
    if (report) out.issues = report->issues;
    else out.failure = report.error().kind();
    if (fs::exists(dest)) out.tree = snapshot(dest, SnapshotOptions{.folder_times = false});
    return out;
}

std::string describe(const std::vector<JobIssue>& issues) {
    std::string out;
    for (const JobIssue& i : issues) out += i.path + " " + i.code + " " + i.detail + "\n";
    return out;
}

Rar5File dated(std::string name, std::string data) {
    Rar5File f;
    f.name = std::move(name);
    f.data = std::move(data);
    f.unix_mtime = 1'600'000'000;
    return f;
}

// A stored archive of many files in several folders, with a file whose data is damaged and one
// encrypted with another password than the one given. Gives the expected contents of the rest.
std::map<std::string, std::string> write_many_files(const fs::path& path, std::size_t count) {
    std::vector<Rar5File> files;
    std::map<std::string, std::string> expected;
    for (std::size_t i = 0; i < count; ++i) {
        Rar5File f;
        f.name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
        f.data = pseudo_random(100 + (i * 7919) % 20000, static_cast<std::uint32_t>(i), i % 2 == 0);
        f.unix_mtime = 1'600'000'000 + static_cast<std::uint32_t>(i);
        expected[f.name] = f.data;
        files.push_back(std::move(f));
    }
    // The smallest encrypted file has the password given, so the listing accepts it.
    Rar5File secret = dated("d1/secret", "known to the right password");
    secret.encrypted_with = "right";
    expected[secret.name] = secret.data;
    files.insert(files.begin() + 10, secret);
    Rar5File other = dated("d2/other", std::string(300, 'o'));
    other.encrypted_with = "another";
    files.insert(files.begin() + 30, other);
    const std::string marker = "DAMAGED-IN-THE-MIDDLE";
    const Rar5File broken = dated("d3/broken", marker + pseudo_random(5000, 7));
    files.insert(files.begin() + 50, broken);
    std::string bytes = rar5_archive(files);
    const auto at = bytes.find(marker);
    bytes[at + marker.size() + 100] ^= 0x55;
    write_file(path, bytes);
    return expected;
}

struct Case {
    const char* archive;  // a kept fixture, or "" for the archive written by the test
    std::optional<std::string> password;
};

const Case kCases[] = {
    {"", "right"},
    {"rar5_multiple_files.rar", std::nullopt},
    {"rar_compress_best.rar", std::nullopt},
    {"rar5_multiarchive.part01.rar", std::nullopt},
    {"rar5_encrypted.rar", "password"},
    {"rar4_encrypted.rar", "password"},
};

TEST(RarParallel, SameTreeAndIssuesAsOneProcessor) {
    TempDir dir;
    const auto expected = write_many_files(dir / "many.rar", 400);
    for (const Case& c : kCases) {
        const fs::path archive = *c.archive ? fixtures() / "rar" / c.archive : dir / "many.rar";
        SCOPED_TRACE(archive.filename().string() + (c.password ? " with " + *c.password : ""));
        fs::remove_all(dir / "one");
        fs::remove_all(dir / "all");
        Outcome one;
        {
            OneProcessor confined;
            one = extract(archive, c.password, dir / "one");
        }
        const Outcome all = extract(archive, c.password, dir / "all");
        EXPECT_EQ(all.failure, one.failure);
        EXPECT_EQ(describe(all.issues), describe(one.issues));
        EXPECT_TRUE(all.tree == one.tree) << "all:\n" << describe(all.tree) << "one:\n" << describe(one.tree);
        EXPECT_FALSE(one.tree.empty());
        if (*c.archive) continue;
        // The archive written here: every good file whole, each bad one its own issue.
        const std::string wrong = error_message(EngineError::wrong_password());
        const std::string damaged = error_message(EngineError::corrupt("checksum mismatch"));
        EXPECT_EQ(describe(all.issues), "d2/other wrong_password " + wrong + "\nd3/broken corrupt " + damaged + "\n");
        std::size_t files = 0;
        for (const auto& [name, item] : all.tree) {
            if (item.kind != 'f') continue;
            ++files;
            ASSERT_TRUE(expected.contains(name)) << name;
            EXPECT_EQ(item.content, expected.at(name)) << name;
        }
        EXPECT_EQ(files, expected.size());
    }
}

// Each file's window alone fits the limit, two do not: the files go one at a time, all whole.
TEST(RarParallel, WindowsInFlightKeepToTheMemoryLimit) {
    TempDir dir;
    const MemoryLimit limit(256 * 1024);
    // LZ data only: a PPMd model (rar_compress_best.rar asks for 25 MiB) is past such a limit.
    for (const char* name : {"rar5_multiple_files.rar", "rar_compress_normal.rar"}) {
        SCOPED_TRACE(name);
        fs::remove_all(dir / "one");
        fs::remove_all(dir / "all");
        Outcome one;
        {
            OneProcessor confined;
            one = extract(fixtures() / "rar" / name, std::nullopt, dir / "one");
        }
        const Outcome all = extract(fixtures() / "rar" / name, std::nullopt, dir / "all");
        EXPECT_EQ(one.failure, std::nullopt);
        EXPECT_EQ(all.failure, std::nullopt);
        EXPECT_TRUE(all.tree == one.tree) << "all:\n" << describe(all.tree) << "one:\n" << describe(one.tree);
    }
}

// A cancel at the fifth finished file ends the job as cancelled, whichever worker finished it.
TEST(RarParallel, CancelAtTheFifthFile) {
    TempDir dir;
    write_many_files(dir / "many.rar", 400);
    JobProgress progress;
    ListingOptions listing_options;
    listing_options.password = Password("right");
    auto listing = open_archive(dir / "many.rar", listing_options, progress);
    ASSERT_TRUE(listing);
    ExtractOptions options;
    options.dest = dir / "out";
    options.folder_mode = FolderMode::Always;
    progress.test_hook = [&progress](JobPoint point, std::uint64_t count) {
        if (point == JobPoint::FileDone && count == 5) progress.cancel = true;
    };
    auto report = extract_archive(*listing, options, progress);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind(), EngineError::Kind::Cancelled);
    EXPECT_TRUE(!fs::exists(dir / "out") || fs::is_empty(dir / "out"));
    EXPECT_LT(progress.files_done.load(), 400u);
}

}  // namespace
}  // namespace ravelbox::test
