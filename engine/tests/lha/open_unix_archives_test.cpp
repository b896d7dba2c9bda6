// The ar, cpio, RPM and LHA readers reached the way the application reaches them: detection,
// the format dispatch and the decoding of names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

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

}  // namespace
}  // namespace ravelbox
