// The ar, cpio, RPM and LHA readers reached the way the application reaches them: detection,
// the format dispatch and the decoding of names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "open.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

using test::run_ok;
using test::TempDir;

struct Expected {
    std::string path;
    EntryKind kind;
};

void expect_opens(const std::filesystem::path& archive, ArchiveFormat format,
                  std::optional<StreamCompression> compression, const std::vector<Expected>& expected) {
    JobProgress progress;
    auto listing = open_archive(archive, ListingOptions{}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->format, format);
    EXPECT_EQ(listing->compression, compression);
    EXPECT_FALSE(listing->damaged);
    ASSERT_EQ(listing->entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(listing->entries[i].path, expected[i].path);
        EXPECT_EQ(listing->entries[i].kind, expected[i].kind) << expected[i].path;
        EXPECT_EQ(listing->entries[i].index, i);
    }
}

TEST(OpenUnixArchives, EachFormatThroughOpenArchive) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    TempDir dir;
    test::write_file(dir / "pkg/DEBIAN/control",
                     "Package: t\nVersion: 1\nArchitecture: all\nMaintainer: T <t@example.org>\nDescription: d\n");
    test::write_file(dir / "pkg/usr/share/t/f", "data");
    test::write_file(dir / "src/sub/deeper/x", "hi\n");
    test::write_file(dir / "src/top.txt", "top\n");
    run_ok("dpkg-deb --build pkg t.deb >/dev/null && (cd src && find top.txt sub | cpio --quiet -o -H newc | "
           "xz > ../t.cpio.xz) && (cd src && TZ=UTC lha a0 ../t.lzh top.txt sub >/dev/null)",
           dir.path());

    expect_opens(dir / "t.deb", ArchiveFormat::Ar, std::nullopt,
                 {{"debian-binary", EntryKind::File},
                  {"control.tar.xz", EntryKind::File},
                  {"data.tar.xz", EntryKind::File}});
    expect_opens(dir / "t.cpio.xz", ArchiveFormat::Cpio, StreamCompression::Xz,
                 {{"top.txt", EntryKind::File},
                  {"sub", EntryKind::Dir},
                  {"sub/deeper", EntryKind::Dir},
                  {"sub/deeper/x", EntryKind::File}});
    // Level 0 headers keep MS-DOS "\" separators; the listing shows "/".
    expect_opens(dir / "t.lzh", ArchiveFormat::Lha, std::nullopt,
                 {{"top.txt", EntryKind::File},
                  {"sub", EntryKind::Dir},
                  {"sub/deeper", EntryKind::Dir},
                  {"sub/deeper/x", EntryKind::File}});
}

// Names from Windows archivers: code-page bytes (Shift_JIS here), and UTF-16 extension headers
// beside placeholder bytes. The listing's names match bsdtar's, but for one entry whose folder
// is in UTF-16 and whose name only in Shift_JIS: text and undecoded bytes are not mixed in one
// name, so it keeps the code-page path with the archiver's placeholder folder "______".
TEST(OpenUnixArchives, LhaNamesInCodePagesAndUtf16) {
    for (const char* name : {"lha_filename_cp932.lzh", "lha_filename_utf16.lzh"}) {
        SCOPED_TRACE(name);
        const auto archive = test::shared_fixtures() / "lha" / name;
        ListingOptions options;
        options.encoding = NameEncoding::other("Shift_JIS");
        JobProgress progress;
        auto listing = open_archive(archive, options, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        std::vector<std::string> paths;
        for (const auto& e : listing->entries) paths.push_back(e.path);
        std::vector<std::string> tool;
        std::istringstream lines(run_ok("bsdtar -tf " + test::shell_quote(archive.string())));
        for (std::string line; std::getline(lines, line);) {
            if (line.size() > 1 && line.back() == '/') line.pop_back();
            tool.push_back(line);
        }
        if (std::string(name) == "lha_filename_utf16.lzh") {
            ASSERT_EQ(tool.size(), 6u);
            EXPECT_EQ(tool[2], "\xC3\x9C\xC3\x96\xC3\x84\xC3\xBC\xC3\xB6\xC3\xA4/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt");
            tool[2] = "______/\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88.txt";
        }
        EXPECT_EQ(paths, tool);
    }
}

}  // namespace
}  // namespace ravelbox
