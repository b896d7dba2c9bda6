// RAR volume sets: reading a set from any of its volumes, a missing volume named, case-blind
// volume names, and the naming rules on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "formats/rar/rar_volumes.h"
#include "ravelbox/open.h"
#include "support/extract_job.h"
#include "support/test_support.h"
#include "support/tool_listing.h"
#include "support/tree_snapshot.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> volumes_of(const std::string& stem) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(fixtures() / "rar"))
        if (e.path().filename().native().starts_with(stem + ".part")) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

struct SetCase {
    const char* stem;
};

// rar_multivolume's first file is one that some other decoders fail the CRC of: it must extract.
const SetCase kSets[] = {
    {"rar5_multiarchive"},
    {"rar5_multiarchive_solid"},
    {"rar_multivolume"},
    {"rar_multivolume_single_file"},
    {"rar_multivolume_multiple_files"},
    {"rar_multivolume_uncompressed_files"},
};

// What bsdtar lists of each volume on its own (it reads no further volume): every item whose
// header lies in that volume, up to the first item that runs on into the next one.
std::map<std::string, ToolEntry> listed_by_volume(const std::vector<fs::path>& volumes) {
    std::map<std::string, ToolEntry> out;
    for (const auto& v : volumes) {
        // Only the lines that begin like a listing line: bsdtar may stop in the middle of one.
        std::string lines;
        std::istringstream output(run("bsdtar -tvf " + quoted(v) + " 2>/dev/null").output);
        for (std::string line; std::getline(output, line);)
            if (line.size() > 10 && std::string_view("-dl").find(line[0]) != std::string_view::npos) lines += line + "\n";
        for (ToolEntry& e : parse_tool_listing(lines)) {
            // bsdtar ends a line it could not finish with its complaint and no line break.
            if (const auto cut = e.name.find("bsdtar: "); cut != std::string::npos) e.name.resize(cut);
            out.emplace(e.name, std::move(e));
        }
    }
    return out;
}

class RarSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(RarSet, ExtractsTheWholeSetFromAnyVolume) {
    const SetCase& c = GetParam();
    const auto volumes = volumes_of(c.stem);
    ASSERT_GE(volumes.size(), 2u);
    const auto expected = listed_by_volume(volumes);
    TempDir dir;
    std::optional<Tree> first_tree;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const fs::path out = dir / std::to_string(i);
        fs::create_directories(out);
        auto report = extract_with_engine(volumes[i], out);
        ASSERT_TRUE(report) << volumes[i] << ": " << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;
        // A folder the set stores no entry for is made at extraction time, so its time differs
        // between runs; folder times are left out of the comparison.
        const Tree tree = snapshot(out, {.folder_times = false});
        // Every item bsdtar saw is there with its kind and size (file contents are checked by
        // their stored CRCs as they are extracted).
        for (const auto& [name, seen] : expected) {
            const auto found = tree.find(name);
            ASSERT_NE(found, tree.end()) << name << "\n" << describe(tree);
            const char kind = seen.type == '-' ? 'f' : seen.type;
            EXPECT_EQ(found->second.kind, kind) << name;
            if (kind == 'f') {
                EXPECT_EQ(found->second.content.size(), seen.size) << name;
            }
        }
        if (!first_tree) {
            first_tree = tree;
        } else {
            EXPECT_TRUE(tree == *first_tree) << volumes[i];
        }
    }
}

TEST_P(RarSet, NamesTheMissingVolume) {
    const SetCase& c = GetParam();
    const auto volumes = volumes_of(c.stem);
    TempDir dir;
    for (const auto& v : volumes) fs::copy_file(v, dir / v.filename());
    const fs::path gone = volumes[volumes.size() / 2];
    fs::remove(dir / gone.filename());
    JobProgress progress;
    auto listing = open_archive(dir / volumes[0].filename(), ListingOptions{}, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::MissingVolume);
    EXPECT_EQ(listing.error().text(), gone.filename().native());
}

// The listing names every part of the set, first first, whichever part was opened: what a clean
// extraction hands to the Trash.
TEST_P(RarSet, ListingNamesEveryVolumeFromAnyVolume) {
    const auto volumes = volumes_of(GetParam().stem);
    ASSERT_GE(volumes.size(), 2u);
    for (const fs::path& opened : volumes) {
        JobProgress progress;
        auto listing = open_archive(opened, ListingOptions{}, progress);
        ASSERT_TRUE(listing) << opened << ": " << error_message(listing.error());
        EXPECT_EQ(listing->volumes, volumes) << opened;
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, RarSet, ::testing::ValuesIn(kSets), [](const auto& info) { return test_name_of(info.param.stem); });

TEST(RarSets, UpperCaseNamesReadLikeLowerCase) {
    TempDir dir;
    for (const auto& v : volumes_of("rar_multivolume_multiple_files")) {
        std::string upper = v.filename().native();
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
        fs::copy_file(v, dir / upper);
    }
    fs::create_directories(dir / "out");
    auto report = extract_with_engine(dir / "RAR_MULTIVOLUME_MULTIPLE_FILES.PART3.RAR", dir / "out");
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty());
    EXPECT_GE(report->files, 2u);
}

TEST(RarSets, LoneFirstVolumeIsNeverComplete) {
    JobProgress progress;
    auto listing = open_archive(fixtures() / "rar" / "rar_seek_data_cursor0.rar", ListingOptions{}, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::MissingVolume);
    // Its headers number the set the new way: the number before ".rar" counted up.
    EXPECT_EQ(listing.error().text(), "rar_seek_data_cursor1.rar");
}

// These are single archives cut with split(1): joined again they list as bsdtar lists them, and
// every file extracts with its stored CRC matched (bsdtar's own decoder fails one of them).
TEST(RarSets, SplitPiecesJoinedReadAsOneArchive) {
    for (const char* stem : {"read_splitted_rar_", "read_large_splitted_rar_", "splitted_rar_seek_support_"}) {
        TempDir dir;
        std::string pieces;
        for (const auto& e : fs::directory_iterator(fixtures() / "rar"))
            if (e.path().filename().native().starts_with(stem)) pieces += " " + quoted(e.path());
        run_ok("ls" + pieces + " | sort | xargs cat > " + quoted(dir / "joined.rar"));
        fs::create_directories(dir / "ours");
        auto report = extract_with_engine(dir / "joined.rar", dir / "ours");
        ASSERT_TRUE(report) << stem << ": " << error_message(report.error());
        EXPECT_TRUE(report->issues.empty()) << stem;
        const Tree tree = snapshot(dir / "ours");
        const auto listed = parse_tool_listing(run("bsdtar -tvf " + quoted(dir / "joined.rar") + " 2>/dev/null").output);
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(tree.size(), listed.size()) << describe(tree);
        for (const ToolEntry& e : listed) {
            const auto found = tree.find(e.name);
            ASSERT_NE(found, tree.end()) << stem << e.name;
            EXPECT_EQ(found->second.kind, e.type == '-' ? 'f' : e.type) << e.name;
            if (e.type == '-') {
                EXPECT_EQ(found->second.content.size(), e.size) << e.name;
            }
            if (e.target) {
                EXPECT_EQ(found->second.content, *e.target) << e.name;
            }
        }
    }
}

struct NameCase {
    const char* given;
    std::vector<const char*> present;
    const char* expected;
};

TEST(RarVolumeNames, FirstVolume) {
    const NameCase cases[] = {
        {"Backup.PART07.RAR", {"Backup.PART07.RAR", "Backup.part01.rar"}, "Backup.part01.rar"},
        {"Backup.PART07.RAR", {"Backup.PART07.RAR", "Backup.PART01.RAR"}, "Backup.PART01.RAR"},
        {"Backup.PART07.RAR", {"Backup.PART07.RAR"}, "Backup.PART07.RAR"},
        {"set.part3.rar", {"set.part3.rar", "set.part1.rar"}, "set.part1.rar"},
        {"data.r05", {"data.r05", "data.rar"}, "data.rar"},
        {"data.r5", {"data.r5", "data.rar"}, "data.r5"},
        {"data.rar", {"data.rar", "data.r00"}, "data.rar"},
        {"set.part.rar", {"set.part.rar", "set.part1.rar"}, "set.part.rar"},
        {"set.part1a.rar", {"set.part1a.rar", "set.part1.rar"}, "set.part1a.rar"},
    };
    for (const NameCase& c : cases) {
        TempDir dir;
        for (const char* name : c.present) write_file(dir / name, "x");
        EXPECT_EQ(rar_first_volume(dir / c.given), dir / c.expected) << c.given;
    }
}

TEST(RarVolumeNames, WalkStopsForGoodAtTheFirstGap) {
    TempDir dir;
    for (const char* name : {"set.part1.rar", "set.part2.rar", "set.part4.rar"}) write_file(dir / name, "x");
    auto walker = rar_volume_walker(dir / "set.part2.rar");
    ASSERT_TRUE(walker);
    EXPECT_EQ(rar_volume_name(*walker), dir / "set.part1.rar");
    EXPECT_EQ(rar_volume_name(*walker), dir / "set.part2.rar");
    EXPECT_EQ(rar_volume_name(*walker), std::nullopt);
    write_file(dir / "set.part3.rar", "x");
    EXPECT_EQ(rar_volume_name(*walker), std::nullopt);
}

TEST(RarVolumeNames, SetsFoundOnDisk) {
    TempDir dir;
    for (const char* name : {"s.part1.rar", "s.part2.rar", "s.part3.rar", "x.rar", "x.r00", "x.r01", "x.r03", "lone.rar",
                             "W.PART01.RAR", "W.PART02.RAR"}) {
        write_file(dir / name, "");
    }
    struct Case {
        const char* opened;
        std::vector<const char*> want;
    };
    const std::vector<Case> cases = {
        {"s.part3.rar", {"s.part1.rar", "s.part2.rar", "s.part3.rar"}},
        {"s.part1.rar", {"s.part1.rar", "s.part2.rar", "s.part3.rar"}},
        {"x.rar", {"x.rar", "x.r00", "x.r01"}},
        {"x.r01", {"x.rar", "x.r00", "x.r01"}},
        {"lone.rar", {"lone.rar"}},
        // Names keep their own case: an upper-case set is found whole.
        {"W.PART02.RAR", {"W.PART01.RAR", "W.PART02.RAR"}},
    };
    for (const auto& c : cases) {
        std::vector<fs::path> want;
        for (const char* name : c.want) want.push_back(dir / name);
        EXPECT_EQ(rar_set_volumes(dir / c.opened), want) << c.opened;
    }
}

}  // namespace
}  // namespace ravelbox::test
