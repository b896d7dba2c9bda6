// Folders made ahead of a compressed tar's extraction: whatever the order of the folder entries,
// the tree (times and modes of the folders included) and the issues are the ones that the plain
// tar gives, whose extraction makes every folder in its turn on one thread.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/cache_limit.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_ok;
using test::TempDir;

const fs::path kFolderOrderTar = fs::path(__FILE__).parent_path() / "folder_order_tar.py";

// The tree under `dest` and the issues, as "path:code".
std::vector<std::string> extract(const fs::path& archive, const fs::path& dest) {
    JobProgress progress;
    auto listing = open_archive(archive, {}, progress);
    if (!listing) {
        ADD_FAILURE() << error_message(listing.error());
        return {"no listing"};
    }
    ExtractOptions options;
    options.dest = dest;
    options.folder_mode = FolderMode::Never;
    auto report = extract_archive(*listing, options, progress);
    if (!report) {
        ADD_FAILURE() << error_message(report.error());
        return {"failed"};
    }
    std::vector<std::string> issues;
    for (const JobIssue& issue : report->issues) issues.push_back(issue.path + ":" + issue.code);
    return issues;
}

std::pair<int, unsigned> year_and_mode(const fs::path& folder) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0) << folder;
    std::tm utc{};
    gmtime_r(&st.st_mtime, &utc);
    return {utc.tm_year + 1900, st.st_mode & 07777};
}

// Folders that keep the time of their making: the same fixed time in every tree compared, since
// two extractions may fall in different seconds.
const char* const kOwnTimes[] = {"p", "deep/a", "deep/a/b/c"};

void settle_own_times(const fs::path& root) {
    for (const char* folder : kOwnTimes) {
        const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, (root / folder).c_str(), times, 0), 0) << folder;
    }
}

TEST(FoldersAhead, EveryFolderOrderGivesTheTreeOfTheWalkInOrder) {
    TempDir dir;
    run_ok("python3 " + quoted(kFolderOrderTar) + " order.tar && gzip -k order.tar", dir.path());
    const fs::path in_order = dir / "in-order";
    const std::vector<std::string> issues = extract(dir / "order.tar", in_order);
    // The file "x" stands where the folder entry "x" wants to be.
    EXPECT_EQ(issues, std::vector<std::string>{"x:write_failed"});
    // Made as the parent of a folder before their own entries (or with none): their own times.
    for (const char* own : kOwnTimes) EXPECT_GT(year_and_mode(in_order / own).first, 2020) << own;
    settle_own_times(in_order);

    // Keeping the decoded stream or decoding it again, several times, since threads race.
    for (const bool cached : {true, false}) {
        test::CacheLimit limit(cached ? std::nullopt : std::optional<std::uint64_t>(0));
        for (int round = 0; round < 4; ++round) {
            const fs::path out = dir / ("ahead-" + std::to_string(cached) + "-" + std::to_string(round));
            EXPECT_EQ(extract(dir / "order.tar.gz", out), issues) << cached << " " << round;
            settle_own_times(out);
            test::expect_same_tree(out, in_order);
        }
    }

    // The entries' own times and modes where the folder came first, as entries are made in turn.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(year_and_mode(in_order / ("n" + std::to_string(i))),
                  std::pair(1990 + i % 20, i % 2 ? 0755U : 0750U));
    // A file's own folder counts as made for the file, so its entry still sets it when it comes.
    EXPECT_EQ(year_and_mode(in_order / "late"), std::pair(2001, 0750U));
    EXPECT_EQ(year_and_mode(in_order / "late/sub"), std::pair(2002, 0711U));
    EXPECT_EQ(year_and_mode(in_order / "p/q"), std::pair(2003, 0755U));
    EXPECT_EQ(year_and_mode(in_order / "dup"), std::pair(2007, 0750U));
    EXPECT_EQ(year_and_mode(in_order / "deep/a/b"), std::pair(2009, 0711U));
}

}  // namespace
}  // namespace ravelbox
