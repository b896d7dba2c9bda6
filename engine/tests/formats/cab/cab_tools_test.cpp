// Cabinets made by gcab (stored and MSZIP) and the kept cabinets made elsewhere (LZX among them),
// extracted by the engine and by the independent tools: the trees must agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::run_ok;
using test::TempDir;

// Cabinet times are local; the engine and the tools run in UTC here.
class CabTools : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

// Content and kind only: gcab and bsdtar do not all keep the stored times.
test::Tree contents(const fs::path& root) {
    test::Tree tree = test::snapshot(root, {.folder_times = false, .modes = false, .link_groups = false});
    for (auto& [name, item] : tree) item.mtime = 0;
    return tree;
}

void expect_same_contents(const fs::path& ours, const fs::path& reference, const std::string& tool) {
    const test::Tree a = contents(ours);
    const test::Tree b = contents(reference);
    EXPECT_TRUE(a == b) << tool << "\nours:\n" << test::describe(a) << tool << ":\n" << test::describe(b);
}

void extract_ok(const fs::path& cab, const fs::path& dest) {
    auto report = test::extract_with_engine(cab, dest);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
}

// A tree with what makes cabinets interesting: several data blocks (the MSZIP history reaches
// back across them), an empty file, incompressible data and folders.
void make_tree(const fs::path& src) {
    test::write_file(src / "notes.txt", "first line\nsecond line\n");
    test::write_file(src / "empty", "");
    std::string text = test::pseudo_random(150'000, 7, true);
    text += text.substr(1000, 60'000);  // a repeat that lies a whole block back
    test::write_file(src / "sub" / "text.txt", text);
    test::write_file(src / "sub" / "deeper" / "noise.bin", test::pseudo_random(70'000, 8));
    run_ok("touch -d '2021-03-04 05:06:08' notes.txt empty sub/text.txt sub/deeper/noise.bin", src);
}

TEST_F(CabTools, GcabCabinetsMatchEveryTool) {
    TempDir dir;
    make_tree(dir / "src");
    for (const char* flags : {"", "-z"}) {
        SCOPED_TRACE(*flags != '\0' ? "MSZIP" : "stored");
        const fs::path cab = dir / (std::string("made") + flags + ".cab");
        run_ok(std::string("gcab -c ") + flags + " " + quoted(cab) + " notes.txt empty sub/text.txt sub/deeper/noise.bin",
               dir / "src");
        const fs::path ours = dir / ("ours" + std::string(flags));
        extract_ok(cab, ours);
        // cabextract keeps the times too.
        const fs::path by_cabextract = dir / ("cabextract" + std::string(flags));
        run_ok("cabextract -q -d " + quoted(by_cabextract) + " " + quoted(cab));
        test::expect_same_tree(ours, by_cabextract, {.folder_times = false, .modes = false, .link_groups = false});
        const fs::path by_gcab = dir / ("gcab" + std::string(flags));
        fs::create_directories(by_gcab);
        run_ok("gcab -x " + quoted(cab), by_gcab);
        expect_same_contents(ours, by_gcab, "gcab -x");
        const fs::path by_bsdtar = dir / ("bsdtar" + std::string(flags));
        fs::create_directories(by_bsdtar);
        run_ok("bsdtar -xf " + quoted(cab), by_bsdtar);
        expect_same_contents(ours, by_bsdtar, "bsdtar");
    }
}

// The listing gives each file's size and time as cabextract shows them.
TEST_F(CabTools, ListingMatchesCabextract) {
    TempDir dir;
    make_tree(dir / "src");
    const fs::path cab = dir / "made.cab";
    run_ok("gcab -c -z " + quoted(cab) + " notes.txt empty sub/text.txt", dir / "src");
    JobProgress progress;
    auto listing = open_archive(cab, ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    std::string ours;
    char line[512];
    for (const ArchiveEntry& e : listing->entries) {
        const std::time_t t = *e.mtime;
        std::tm tm{};
        gmtime_r(&t, &tm);
        char when[32];
        std::strftime(when, sizeof when, "%d.%m.%Y %H:%M:%S", &tm);
        std::snprintf(line, sizeof line, "%10llu | %s | %s\n", static_cast<unsigned long long>(e.size), when,
                      e.path.c_str());
        ours += line;
    }
    const std::string tool = run_ok("cabextract -l " + quoted(cab) + " | grep ' | ' | tail -n +2");
    EXPECT_EQ(ours, tool);
}

// The kept cabinets that every tool reads alike, LZX ones among them, and the ones where they
// differ: ours must equal cabextract's result, or, where cabextract refuses, be a clean answer.
TEST_F(CabTools, KeptCabinetsMatchCabextract) {
    struct Case {
        const char* name;
        bool valid_times;  // day 0 is no date: we give none, cabextract makes one up
    };
    for (const Case& c : {Case{"cab_1.cab", true}, Case{"cab_2.cab", true}, Case{"cab_3.cab", true},
                          Case{"cab_lzx_e8.cab", true}, Case{"fuzz.cab", true},
                          Case{"cab_lzx_literal_control.cab", false}, Case{"cab_lzx_16bit.cab", true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path cab = test::fixtures() / "cab" / c.name;
        extract_ok(cab, dir / "ours");
        run_ok("cabextract -q -d " + quoted(dir / "ref") + " " + quoted(cab));
        if (c.valid_times)
            test::expect_same_tree(dir / "ours", dir / "ref", {.folder_times = false, .modes = false, .link_groups = false});
        else
            expect_same_contents(dir / "ours", dir / "ref", "cabextract");
    }
}

// A match that reaches before the first byte of the folder: bsdtar gives zeros, cabextract and
// 7zz refuse. Ours gives zeros; nothing is read outside the window.
TEST_F(CabTools, MatchBeforeTheStartGivesZeros) {
    TempDir dir;
    extract_ok(test::fixtures() / "cab" / "cab_lzx_invalid_history.cab", dir.path());
    EXPECT_EQ(test::read_file(dir / "x"), std::string(2, '\0'));
    EXPECT_EQ(run_ok("bsdtar -xOf " + quoted(test::fixtures() / "cab" / "cab_lzx_invalid_history.cab")),
              std::string(2, '\0'));
}

// Shift_JIS names (a 0x5C trail byte among them) are decoded as the listing's encoding says.
TEST_F(CabTools, CodePageNames) {
    TempDir dir;
    JobProgress progress;
    ListingOptions options;
    options.encoding = NameEncoding::other("Shift_JIS");
    auto listing = open_archive(test::fixtures() / "cab" / "cab_filename_cp932.cab", options, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_EQ(listing->entries.size(), 2U);
    EXPECT_EQ(listing->entries[0].path, "表だよ/漢字.txt");
    EXPECT_EQ(listing->entries[1].path, "表だよ/一覧表.txt");
}

// Each half of a set lists its file; extracting it reports that the file continues elsewhere.
TEST_F(CabTools, HalvesOfASet) {
    for (const char* name : {"cab_multi.p1.cab", "cab_multi.p2.cab"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        auto report = test::extract_with_engine(test::fixtures() / "cab" / name, dir.path());
        ASSERT_TRUE(report) << error_message(report.error());
        ASSERT_EQ(report->issues.size(), 1U);
        EXPECT_EQ(report->issues[0], (JobIssue{"ones", "unsupported", "continues in another cabinet"}));
        EXPECT_EQ(report->files, 0U);
    }
}

// Deliberately damaged cabinets end in clean issues, never in a crash or a file passed off whole.
TEST_F(CabTools, DamagedCabinetsGiveIssues) {
    for (const char* name : {"cab_lzx_oob.cab", "cab_skip_malformed.cab"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        auto report = test::extract_with_engine(test::fixtures() / "cab" / name, dir.path());
        if (!report) {
            EXPECT_EQ(report.error().kind(), EngineError::Kind::Corrupt);
            continue;
        }
        EXPECT_FALSE(report->issues.empty());
        EXPECT_EQ(report->issues.front().code, "corrupt");
    }
}

}  // namespace
}  // namespace ravelbox
