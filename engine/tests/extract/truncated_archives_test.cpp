// Archives cut short, made by the independent tools and then truncated: the entries before the
// break are extracted, and the damage of the archive is reported once, however many readings of
// the archive (the listing, the extraction) ran into it.
#include <gtest/gtest.h>

#include <algorithm>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

struct Case {
    std::string name;
    std::string make;  // run in a folder holding the files a, b and c; writes the archive "x"
    std::size_t keep;  // bytes kept of it (0: half of it)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// a is small, b large enough that a cut falls inside it, c small again. b does not compress, so a
// cut in the middle of a compressed archive lies in b's data as well, behind whole blocks of the
// compressed stream that still decode.
constexpr std::size_t kLarge = 300000;
const Case kCases[] = {
    {"tar cut inside a file's data", "tar --format=gnu -cf x a b c", 1536 + 2000},
    {"tar cut inside a header", "tar --format=gnu -cf x a b c", 1024 + 512 + (kLarge + 511) / 512 * 512 + 100},
    {"tar.gz cut short", "tar --format=gnu -cf - a b c | gzip -c > x", 0},
    {"tar.zst cut short", "tar --format=pax -cf - a b c | zstd -q -c > x", 0},
    {"newc cpio cut inside a file's data", "printf 'a\\nb\\nc\\n' | cpio --quiet -o -H newc > x", 2000},
    {"cpio.gz cut short", "printf 'a\\nb\\nc\\n' | cpio --quiet -o -H newc | gzip -c > x", 0},
    {"ar cut inside a member", "ar rcU x a b c", 8 + 60 + 100 + 60 + 2000},
};

class TruncatedArchives : public testing::TestWithParam<Case> {};

TEST_P(TruncatedArchives, ReportTheDamageOnce) {
    const Case& c = GetParam();
    TempDir dir;
    write_file(dir / "a", "first file\n");
    write_file(dir / "b", pseudo_random(kLarge, 3));
    write_file(dir / "c", "third file\n");
    run_ok(c.make, dir.path());
    std::string bytes = read_file(dir / "x");
    bytes.resize(c.keep == 0 ? bytes.size() / 2 : c.keep);
    write_file(dir / "cut", bytes);

    JobProgress progress;
    auto listing = open_archive(dir / "cut", ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_TRUE(listing->damaged);
    for (const bool test_run : {false, true}) {
        SCOPED_TRACE(test_run ? "test run" : "extraction");
        ExtractOptions options;
        options.dest = dir / (test_run ? "tested" : "out");
        options.folder_mode = FolderMode::Never;
        options.test = test_run;
        auto report = extract_archive(*listing, options, progress);
        ASSERT_TRUE(report) << error_message(report.error());
        std::vector<JobIssue> whole;
        std::string all;
        for (const JobIssue& issue : report->issues) {
            all += "[" + issue.path + "] " + issue.code + ": " + issue.detail + "\n";
            if (issue.path.empty()) whole.push_back(issue);
        }
        ASSERT_EQ(whole.size(), 1u) << all;
        EXPECT_EQ(whole[0].code, "corrupt");
        EXPECT_EQ(whole[0].detail, *listing->damaged);
        EXPECT_EQ(report->failed, report->issues.size()) << all;
        if (!test_run) {
            EXPECT_EQ(read_file(dir / "out" / "a"), "first file\n");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Extract, TruncatedArchives, testing::ValuesIn(kCases), [](const auto& info) { return test_name_of(info.param.name); });

}  // namespace
}  // namespace ravelbox::test
