// One reference tree (files of several sizes, an empty file and folder, nested folders, symbolic
// and hard links, non-ASCII names, fixed times and modes) archived by the independent tools into
// every format read: the engine's extraction gives the tree back, as far as the format holds it,
// and the tree that GNU tar, bsdtar, cpio, ar or lha extract from the same archive.
#include <gtest/gtest.h>

#include "ravelbox/extract.h"
#include "extract/extract_listing.h"
#include "ravelbox/open.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::python;
using test::run_ok;
using test::shell_quote;

const fs::path kMakeTree = fs::path(__FILE__).parent_path() / "make_tree.py";

// One source tree and its archives, made once for the whole file.
class Fixtures {
public:
    static Fixtures& get() {
        static Fixtures f;
        return f;
    }
    fs::path src() const { return dir_ / "src"; }
    fs::path flat() const { return dir_ / "flat"; }
    fs::path path(const std::string& name) const { return dir_ / name; }

private:
    Fixtures() {
        run_ok(python() + " " + shell_quote(kMakeTree) + " src", dir_.path());
        run_ok(python() + " " + shell_quote(kMakeTree) + " flat flat", dir_.path());
    }
    test::TempDir dir_;
};

// The tree an archive was made from, which its extraction must give back.
enum class Tree : std::uint8_t {
    Top,   // src/top, archived as "top"
    Flat,  // the files of "flat", at the archive's root
    None,  // laid out by a packager: compared with the reference tool's extraction only
};

// What a format holds of the tree, beyond names, bytes and file times.
struct Holds {
    bool modes = true;
    bool hard_links = true;
    bool folder_times = true;
};

struct Case {
    std::string name;     // the archive's file name
    std::string make;     // run in the fixture folder; "src" and "flat" are the trees
    std::string extract;  // the reference extraction, run in an empty folder; $A is the archive; empty: none
    // odc stores the data with every name of a hard-linked file, so the listing sees separate files.
    bool link_groups = true;
    // Folders that only appear as parents (an RPM lists /opt/rt but not /opt) get the time of
    // their making on both sides.
    bool folder_times = true;
    Tree tree = Tree::Top;
    Holds holds = {};
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"gnu.tar", "tar --format=gnu -cf gnu.tar -C src top", "tar -xf $A"},
    {"pax.tar.gz", "tar --format=pax -czf pax.tar.gz -C src top", "tar -xf $A"},
    {"gnu.tar.xz", "tar --format=gnu -cJf gnu.tar.xz -C src top", "tar -xf $A"},
    {"pax.tar.zst", "tar --format=pax --zstd -cf pax.tar.zst -C src top", "tar -xf $A"},
    {"gnu.tar.bz2", "tar --format=gnu -cjf gnu.tar.bz2 -C src top", "tar -xf $A"},
    {"gnu.tar.lzma", "tar --format=gnu --lzma -cf gnu.tar.lzma -C src top", "tar -xf $A"},
    {"pax.tar.br", "tar --format=pax -cf - -C src top | brotli -c > pax.tar.br", "brotli -dc $A | tar -xf -"},
    {"bsd.tar.lz4", "bsdtar --lz4 -cf bsd.tar.lz4 -C src top", "bsdtar -xpf $A"},
    {"bsd.tar", "bsdtar -cf bsd.tar -C src top", "bsdtar -xpf $A"},
    {"newc.cpio", "cd src && find top | LC_ALL=C sort | cpio --quiet -o -H newc > ../newc.cpio",
     "bsdtar -xpf $A"},
    {"odc.cpio", "cd src && find top | LC_ALL=C sort | cpio --quiet -o -H odc > ../odc.cpio", "bsdtar -xpf $A",
     false, true, Tree::Top, {.hard_links = false}},
    {"crc.cpio.gz", "cd src && find top | LC_ALL=C sort | cpio --quiet -o -H crc | gzip > ../crc.cpio.gz",
     "bsdtar -xpf $A"},
    // ZIP keeps each name of a hard-linked file as a file of its own; folders take the listed
    // MS-DOS time (2-second steps), files the exact one of the extended timestamp.
    {"infozip.zip", "cd src && zip -q -r -y ../infozip.zip top", "", true, true, Tree::Top,
     {.hard_links = false, .folder_times = false}},
    {"solid.7z", "7zz a -t7z -bd -bso0 -snl solid.7z ./src/top", "", true, true, Tree::Top, {.hard_links = false}},
    {"pkg.rpm",
     "mkdir -p rpm && printf '%s\\n' 'Name: ravelboxtest' 'Version: 1' 'Release: 1' 'Summary: t' 'License: MIT' "
     "'BuildArch: noarch' '%description' 't' '%install' 'mkdir -p %{buildroot}/opt/rt/sub' "
     "\"cp -a $PWD/flat/. %{buildroot}/opt/rt/sub/\" 'ln -s sub/small.txt %{buildroot}/opt/rt/link' "
     "'%files' '/opt/rt' > rpm/t.spec && rpmbuild --quiet --define \"_topdir $PWD/rpm/top\" "
     "--define '__os_install_post %{nil}' -bb rpm/t.spec && cp rpm/top/RPMS/noarch/*.rpm pkg.rpm",
     "rpm2cpio $A | bsdtar -xpf -", true, false, Tree::None},
    // ar holds only files, in one folder.
    {"lib.a", "cd flat && ar rcU ../lib.a empty small.txt odd.bin exec big.bin", "ar xo $A", true, true, Tree::Flat},
    // The LHA tool here writes generic headers: names, bytes and times, no modes.
    {"flat.lzh", "cd flat && lha aq ../flat.lzh empty small.txt odd.bin exec big.bin",
     "bsdtar --no-same-permissions -xf $A", true, true, Tree::Flat, {.modes = false}},
};

class FormatsMatchReference : public testing::TestWithParam<Case> {};

TEST_P(FormatsMatchReference, SameTreeAsTheReferenceTool) {
    const Case& c = GetParam();
    Fixtures& f = Fixtures::get();
    if (!fs::exists(f.path(c.name))) run_ok(c.make, f.path(""));
    const fs::path archive = f.path(c.name);

    test::TempDir work;

    JobProgress progress;
    auto listing = open_archive(archive, ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_FALSE(listing->entries.empty());
    ExtractOptions options;
    options.dest = work / "ours";
    options.folder_mode = FolderMode::Never;
    auto report = extract_archive(*listing, options, progress);
    ASSERT_TRUE(report) << error_message(report.error());
    EXPECT_TRUE(report->issues.empty()) << report->issues.front().detail;

    if (c.tree != Tree::None) {
        test::SnapshotOptions holds;
        holds.modes = c.holds.modes;
        holds.link_groups = c.holds.hard_links;
        holds.folder_times = c.holds.folder_times;
        if (c.tree == Tree::Top) test::expect_same_tree(work / "ours" / "top", f.src() / "top", holds);
        else test::expect_same_tree(work / "ours", f.flat(), holds);
    }
    if (!c.extract.empty()) {
        fs::create_directory(work / "ref");
        std::string extract = c.extract;
        extract.replace(extract.find("$A"), 2, shell_quote(archive));
        run_ok(extract, work / "ref");
        test::SnapshotOptions compare;
        compare.link_groups = c.link_groups;
        compare.folder_times = c.folder_times;
        test::expect_same_tree(work / "ours", work / "ref", compare);
    }
    EXPECT_EQ(progress.files_done.load(), progress.files_total.load());
    EXPECT_EQ(progress.done.load(), progress.total.load());
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatsMatchReference, testing::ValuesIn(kCases),
                         [](const auto& info) { return test::test_name_of(info.param.name); });

TEST(SingleStreams, DecodeToTheOriginalBytes) {
    Fixtures& f = Fixtures::get();
    const struct {
        std::string tool;
        std::string ext;
    } tools[] = {{"gzip -c", "gz"}, {"xz -c", "xz"}, {"zstd -q -c", "zst"}, {"bzip2 -c", "bz2"},
                 {"lz4 -q -c", "lz4"}, {"brotli -c", "br"}, {"xz --format=lzma -c", "lzma"}};
    for (const auto& t : tools) {
        test::TempDir work;
        const fs::path archive = work / ("big.bin." + t.ext);
        run_ok(t.tool + " " + shell_quote(f.flat() / "big.bin") + " > " + shell_quote(archive));
        const ArchiveListing listing = test::listing_of(archive);
        ASSERT_EQ(listing.format, ArchiveFormat::Stream) << t.ext;
        ExtractOptions options;
        options.dest = work / "out";
        JobProgress progress;
        auto report = extract_archive(listing, options, progress);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_EQ(report->output, work / "out" / "big.bin");
        EXPECT_EQ(test::read_file(work / "out" / "big.bin"), test::read_file(f.flat() / "big.bin")) << t.ext;
        EXPECT_EQ(progress.total.load(), fs::file_size(archive));
        EXPECT_EQ(progress.done.load(), fs::file_size(archive)) << t.ext;
        EXPECT_EQ(progress.files_total.load(), 1u);
    }
}

}  // namespace
}  // namespace ravelbox
