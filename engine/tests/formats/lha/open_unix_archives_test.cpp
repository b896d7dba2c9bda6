// The ar, cpio, RPM and LHA readers reached the way the application reaches them: detection,
// the format dispatch and the decoding of names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "formats/lha/lha_craft.h"
#include "ravelbox/open.h"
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

// bsdtar's names for an archive whose names are in the code page `charset`, without the "/" that
// marks folders.
std::vector<std::string> bsdtar_paths(const std::filesystem::path& archive, const std::string& charset) {
    std::vector<std::string> out;
    std::istringstream lines(
        run_ok("LC_ALL=C.UTF-8 bsdtar --options hdrcharset=" + charset + " -tf " + test::shell_quote(archive.string())));
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 1 && line.back() == '/') line.pop_back();
        out.push_back(line);
    }
    return out;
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
// beside placeholder bytes, one entry with its folder in UTF-16 and its name only in Shift_JIS.
// The listing's names match bsdtar's.
TEST(OpenUnixArchives, LhaNamesInCodePagesAndUtf16) {
    for (const char* name : {"lha_filename_cp932.lzh", "lha_filename_utf16.lzh"}) {
        SCOPED_TRACE(name);
        const auto archive = test::fixtures() / "lha" / name;
        ListingOptions options;
        options.encoding = NameEncoding::other("Shift_JIS");
        JobProgress progress;
        auto listing = open_archive(archive, options, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        std::vector<std::string> paths;
        for (const auto& e : listing->entries) paths.push_back(e.path);
        EXPECT_EQ(paths, bsdtar_paths(archive, "CP932"));
    }
}

// A folder given only in UTF-16 (extension 0x45) beside a file name given only in code-page
// bytes: the folder stays text and only the name's bytes are decoded, so the path is whole
// whether the code page is given or chosen, and the choice weighs only the bytes.
TEST(OpenUnixArchives, LhaUnicodeFolderBesideCodePageName) {
    const std::string sjis_name = "\x95\x5c\x83\x5c\x94\x5c.txt";  // 表ソ能.txt, each ending in 5C
    const std::string sjis_short = "\x95\x5c";                       // 表
    const std::string data = "abc";
    const std::uint16_t crc = test::crc16_of(data);
    struct Case {
        std::string what;
        std::string bytes;
        std::string path;
        EntryKind kind;
        // bsdtar refuses a UTF-16 folder that does not end in a separator, and takes a "\\" after
        // one as part of a name
        bool bsdtar_reads;
    };
    const Case cases[] = {
        {"level 2, folder and name",
         test::lha_level2("-lh0-", data, 3, crc, {{0x45, test::lha_utf16(u"Ünï/fold/")}, {0x01, sjis_name}}),
         "Ünï/fold/表ソ能.txt", EntryKind::File, true},
        {"level 2, a code-page folder of placeholders beside the UTF-16 one",
         test::lha_level2("-lh0-", data, 3, crc, {{0x02, "___\xff"}, {0x45, test::lha_utf16(u"Ünï/")}, {0x01, sjis_short}}),
         "Ünï/表", EntryKind::File, true},
        {"level 2, a UTF-16 folder without its last separator",
         test::lha_level2("-lh0-", data, 3, crc, {{0x45, test::lha_utf16(u"Ünï")}, {0x01, sjis_short}}), "Ünï/表",
         EntryKind::File, false},
        {"level 1, the name in the base header",
         test::lha_level1(sjis_name, data, {{0x45, test::lha_utf16(u"Ünï/")}}), "Ünï/表ソ能.txt", EntryKind::File, true},
        {"level 1, a folder part in the base header's name",
         test::lha_level1(sjis_short + "\\" + sjis_name, data, {{0x45, test::lha_utf16(u"Ünï/")}}), "Ünï/表/表ソ能.txt",
         EntryKind::File, false},
        {"a backslash in the UTF-16 folder separates as in every LHA name",
         test::lha_level2("-lh0-", data, 3, crc, {{0x45, test::lha_utf16(u"a\\b/")}, {0x01, sjis_name}}), "a/b/表ソ能.txt",
         EntryKind::File, false},
        {"a folder entry", test::lha_level2("-lhd-", "", 0, 0, {{0x45, test::lha_utf16(u"Ünï/fold/")}}), "Ünï/fold",
         EntryKind::Dir, true},
        // The mirror case keeps the code-page path whole (its name is the archiver's placeholder)
        // rather than putting text after bytes that are decoded later.
        {"a UTF-16 name beside a code-page folder",
         test::lha_level2("-lh0-", data, 3, crc,
                          {{0x02, sjis_short + "\xff"}, {0x44, test::lha_utf16(u"名前.txt")}, {0x01, "____.txt"}}),
         "表/____.txt", EntryKind::File, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto archive = dir / "t.lzh";
        test::write_file(archive, c.bytes + std::string(1, '\0'));
        if (c.bsdtar_reads) {
            EXPECT_EQ(bsdtar_paths(archive, "CP932"), std::vector<std::string>{c.path});
        }
        for (const bool given : {true, false}) {
            SCOPED_TRACE(given ? "encoding given" : "encoding chosen");
            ListingOptions options;
            if (given) options.encoding = NameEncoding::other("Shift_JIS");
            options.locale = "ja_JP";
            JobProgress progress;
            auto listing = open_archive(archive, options, progress);
            ASSERT_TRUE(listing) << error_message(listing.error());
            // A path that is all text leaves nothing to choose for.
            const bool text = listing->raw_entries.at(0).name.kind == EntryName::Kind::Utf8;
            EXPECT_EQ(listing->encoding, given || !text ? NameEncoding::other("Shift_JIS") : NameEncoding::utf8());
            ASSERT_EQ(listing->entries.size(), 1u);
            EXPECT_EQ(listing->entries[0].path, c.path);
            EXPECT_EQ(listing->entries[0].kind, c.kind);
        }
    }
}

}  // namespace
}  // namespace ravelbox
