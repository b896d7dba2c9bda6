// Disc images made by genisoimage and xorriso, plain, with Joliet names, with Rock Ridge and with
// both: what the engine lists and extracts equals what bsdtar (and, for the images without Rock
// Ridge, 7zz) lists and extracts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"
#include "support/tool_listing.h"
#include "support/tree_snapshot.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_ok;
using test::TempDir;

constexpr std::int64_t kStamp = 1614834367;  // 2021-03-04 05:06:07 UTC

// Mixed case and long names, a non-ASCII name, modes, links (relative and absolute), an empty
// file, a file of several sectors, and a tree deep enough to be relocated.
void make_tree(const fs::path& in) {
    test::write_file(in / "Hello World Long Name.txt", test::pseudo_random(3000, 1, true));
    test::write_file(in / "caf\xc3\xa9.txt", "accent\n");
    test::write_file(in / "smile \xf0\x9f\x98\x80.txt", "outside the basic plane\n");
    test::write_file(in / "empty", "");
    test::write_file(in / "sub" / "r.bin", test::pseudo_random(100000, 2));
    test::write_file(in / "sub" / "run.sh", "#!/bin/sh\necho hi\n");
    test::write_file(in / "deep/1/2/3/4/5/6/7/8/9/leaf.txt", "leaf\n");
    test::write_file(in / "deep/1/2/3/4/5/6/7/8/9/10/deeper.txt", "deeper\n");
    run_ok("chmod 640 sub/r.bin && chmod 755 sub/run.sh && chmod 700 deep/1 && ln -s ../caf\xc3\xa9.txt sub/link && "
           "ln -s /usr/lib/x abs && find . -exec touch -h -d @" + std::to_string(kStamp) + " {} +",
           in);
}

struct ImageCase {
    const char* name;
    const char* command;  // makes image.iso from the folder "in"
    bool rock_ridge;
    bool seven_zip;  // 7zz reads this image's names as we do
};

const ImageCase kImages[] = {
    {"genisoimage_plain", "genisoimage -quiet -o image.iso in", false, true},
    {"genisoimage_joliet", "genisoimage -quiet -J -joliet-long -o image.iso in", false, true},
    {"genisoimage_rock_ridge", "genisoimage -quiet -R -o image.iso in", true, false},
    {"genisoimage_both", "genisoimage -quiet -J -joliet-long -R -o image.iso in", true, false},
    {"xorriso_plain", "xorriso -as mkisofs -quiet --norock -o image.iso in", false, true},
    {"xorriso_joliet", "xorriso -as mkisofs -quiet --norock -J -joliet-long -o image.iso in", false, true},
    // Names beyond the basic plane as surrogate pairs.
    {"xorriso_joliet_utf16", "xorriso -as mkisofs -quiet --norock -J -joliet-utf16 -o image.iso in", false, true},
    {"xorriso_rock_ridge", "xorriso -as mkisofs -quiet -R -o image.iso in", true, false},
    {"xorriso_both", "xorriso -as mkisofs -quiet -R -J -o image.iso in", true, false},
};

void PrintTo(const ImageCase& c, std::ostream* out) { *out << c.name; }

struct Line {
    char type;
    std::string perms;
    std::uint64_t size;
    std::string date;
    std::optional<std::string> target;
    bool operator==(const Line&) const = default;
};

std::string describe(const std::map<std::string, Line>& lines) {
    std::string out;
    for (const auto& [name, l] : lines)
        out += std::string(1, l.type) + l.perms + " " + std::to_string(l.size) + " " + l.date + " " + name +
               (l.target ? " -> " + *l.target : "") + "\n";
    return out;
}

class IsoImages : public ::testing::TestWithParam<ImageCase> {
protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

TEST_P(IsoImages, ListsAndExtractsAsTheTools) {
    const ImageCase& c = GetParam();
    TempDir dir;
    make_tree(dir / "in");
    run_ok(std::string(c.command) + " 2>/dev/null", dir.path());
    const fs::path image = dir / "image.iso";

    JobProgress progress;
    auto listing = open_archive(image, ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->format, ArchiveFormat::Iso);
    EXPECT_FALSE(listing->damaged);

    std::map<std::string, Line> ours;
    for (const ArchiveEntry& e : listing->entries) {
        const char type = e.kind == EntryKind::Dir ? 'd' : e.kind == EntryKind::Symlink ? 'l' : '-';
        // Without Rock Ridge the tools show fixed permissions of their own; only the kind is compared.
        const std::string perms = c.rock_ridge && e.mode ? test::perms_letters(*e.mode) : "";
        const std::uint64_t size = e.kind == EntryKind::File ? e.size : 0;
        ASSERT_TRUE(e.mtime) << e.path;
        ours[e.path] = Line{type, perms, size, test::tool_day(*e.mtime), e.link_target.optional()};
        EXPECT_FALSE(e.encrypted);
    }
    std::map<std::string, Line> bsdtar;
    for (test::ToolEntry& t : test::parse_tool_listing(run_ok("LC_ALL=C.UTF-8 bsdtar -tvf " + quoted(image)))) {
        if (t.name == ".") continue;
        // bsdtar gives folders and links a size of their own; the engine lists them as 0.
        const std::uint64_t size = t.type == '-' ? t.size : 0;
        if (t.type == 'l' && t.target == std::nullopt) t.target = "";
        bsdtar[t.name] = Line{t.type, c.rock_ridge ? t.perms : "", size, t.date, t.target};
    }
    EXPECT_EQ(describe(ours), describe(bsdtar));

    // Names as each kind of image gives them.
    if (c.rock_ridge) {
        EXPECT_EQ(ours.at("sub/link").target, "../caf\xc3\xa9.txt");
        EXPECT_EQ(ours.at("abs").target, "/usr/lib/x");
        EXPECT_EQ(ours.at("sub/run.sh").perms, "rwxr-xr-x");
        EXPECT_EQ(ours.at("deep/1/2/3/4/5/6/7/8/9/10/deeper.txt").size, 7u);
        EXPECT_FALSE(ours.contains("rr_moved"));
    }
    if (std::string(c.name).ends_with("joliet")) {
        EXPECT_TRUE(ours.contains("Hello World Long Name.txt"));
    }
    if (std::string(c.name).ends_with("utf16")) {
        EXPECT_TRUE(ours.contains("smile \xf0\x9f\x98\x80.txt"));
    }
    if (std::string(c.name).ends_with("plain")) {
        EXPECT_TRUE(ours.contains("SUB/R.BIN"));
    }

    // The extracted trees.
    auto report = test::extract_with_engine(image, dir / "ours");
    ASSERT_TRUE(report) << error_message(report.error());
    // The engine never makes a link that leaves the destination; bsdtar makes it.
    std::vector<std::string> issues;
    for (const JobIssue& issue : report->issues) issues.push_back(issue.path + ": " + issue.detail);
    if (c.rock_ridge) {
        EXPECT_EQ(issues, std::vector<std::string>{"abs: link points outside of the extracted folder"});
    } else {
        EXPECT_TRUE(issues.empty()) << issues.front();
    }
    run_ok("mkdir bsdtar && bsdtar -xf image.iso -C bsdtar && rm -f bsdtar/abs", dir.path());
    test::SnapshotOptions options;
    options.modes = c.rock_ridge;
    options.link_groups = false;
    test::expect_same_tree(dir / "ours", dir / "bsdtar", options);
    if (c.seven_zip) {
        run_ok("7zz x -bso0 -bsp0 -o7zz image.iso", dir.path());
        options.folder_times = false;
        test::expect_same_tree(dir / "ours", dir / "7zz", options);
    }
}

INSTANTIATE_TEST_SUITE_P(Tools, IsoImages, ::testing::ValuesIn(kImages),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravelbox
