/*
 * Table-driven checks of the functions that turn names from an archive, and the name of the
 * archive itself, into names on disk. An entry path is split into components that stay below the
 * root, or refused with a reason, and junk is recognised from such components. The remaining tests
 * cover how a number is put into a taken name, how the first free name is found, and how an output
 * folder is named after its archive. The loops print the failing input, and only the unique_name
 * test needs real files.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/safe_paths.h"
#include "extract/plan.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

using Components = std::vector<std::string>;

// A ".." removes the component before it, and with none left the path is Unsafe: "a/../b" gives b,
// while "a/../../b" is refused. A path that merely comes to nothing, such as "x/..", is Empty
// instead. "C:" is dropped only while no component is held, so "a/../C:/x" gives x but "a/C:/x"
// keeps all three. A backslash is an ordinary character here.
TEST(SanitizeEntryPath, KeepsEveryPathBelowItsRoot) {
    struct Case {
        std::string path;
        tl::expected<Components, PathRefusal> expected;
    };
    const auto unsafe = tl::unexpected(PathRefusal::Unsafe);
    const auto empty = tl::unexpected(PathRefusal::Empty);
    // The two cases with a NUL pass their length explicitly, because building the string from the
    // bare literal would stop at the NUL. The expected result is the path cut there, so the
    // "/../../x" behind it no longer matters.
    const Case cases[] = {
        {"docs/a.txt", Components{"docs", "a.txt"}},
        {"./docs//a.txt/", Components{"docs", "a.txt"}},
        {"/usr/bin/tool", Components{"usr", "bin", "tool"}},
        {"a/../b", Components{"b"}},
        {"a/b/../../c", Components{"c"}},
        {"../etc/passwd", unsafe},
        {"a/../../b", unsafe},
        {"..", unsafe},
        {"x/..", empty},
        {"", empty},
        {".", empty},
        {"/", empty},
        {"C:/Windows/x", Components{"Windows", "x"}},
        {"a/C:/x", Components{"a", "C:", "x"}},
        {"a/../C:/x", Components{"x"}},
        {"C:x", Components{"C:x"}},
        {std::string("a\0b/c", 5), Components{"a"}},
        {std::string("a\0/../../x", 10), Components{"a"}},
        {"dir\\file", Components{"dir\\file"}},
        {"..\\..\\x", Components{"..\\..\\x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_entry_path(c.path), c.expected) << c.path;
}

// Matching is case-sensitive. ".Trashes" and ".fseventsd" count as folders above other components,
// but "Thumbs.db" does not when "readme.txt" lies below it. The bare prefix "._" is already
// enough.
TEST(IsJunkPath, KnowsTheHousekeepingFilesByExactName) {
    struct Case {
        Components components;
        bool junk;
    };
    const Case cases[] = {
        {{"__MACOSX", "._photo.jpg"}, true},  {{"docs", ".DS_Store"}, true},
        {{"docs", ".ds_store"}, false},       {{".Trashes", "501", "a.txt"}, true},
        {{"Thumbs.db", "readme.txt"}, false}, {{"docs", "._"}, true},
        {{"docs", "_.txt"}, false},           {{"desktop.ini"}, true},
        {{"a", ".fseventsd", "b"}, true},     {{}, false},
        {{"."}, false},
    };
    for (const auto& c : cases) {
        const std::vector<std::string_view> views(c.components.begin(), c.components.end());
        EXPECT_EQ(is_junk_path(views), c.junk) << testing::PrintToString(c.components);
    }
}

// An extension counts as short up to seven characters: "x.1234567" is split, "x.12345678" gets its
// number at the end. Double extensions stay together unless nothing would stand before them, so
// ".tar.gz" becomes ".tar 2.gz".
TEST(NumberedName, PutsTheNumberBeforeAShortExtension) {
    struct Case {
        std::string name;
        std::uint32_t n;
        std::string expected;
    };
    const Case cases[] = {
        {"report.pdf", 2, "report 2.pdf"},    {"Backup.TAR.GZ", 3, "Backup 3.TAR.GZ"},
        {"logs.tar.lzma", 2, "logs 2.tar.lzma"}, {".tar.gz", 2, ".tar 2.gz"},
        {".bashrc", 2, ".bashrc 2"},          {"notes", 4, "notes 4"},
        {"a.b.c", 2, "a.b 2.c"},              {"x.1234567", 2, "x 2.1234567"},
        {"x.12345678", 2, "x.12345678 2"},    {"name.", 2, "name 2."},
        {"", 7, " 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.expected) << c.name;
}

// The byte 0xff is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. The folder part is
// kept as it is.
TEST(NumberedName, RenamedPathNumbersTheLastComponent) {
    EXPECT_EQ(renamed_path("/x/y/Backup.tar.gz", 2), std::filesystem::path("/x/y/Backup 2.tar.gz"));
    EXPECT_EQ(renamed_path("/x/y/\xff.txt", 3), std::filesystem::path("/x/y/\xEF\xBF\xBD 3.txt"));
}

TEST(UniqueName, FindsTheFirstFreeNumberAndCountsDanglingLinksAsTaken) {
    test::TempDir dir;
    test::write_file(dir / "Photos", "");
    test::write_file(dir / "Photos 2", "");
    EXPECT_EQ(unique_name(dir.path(), "Photos"), dir / "Photos 3");
    EXPECT_EQ(unique_name(dir.path(), "fresh"), dir / "fresh");
    test::write_file(dir / "my.files", "");
    EXPECT_EQ(unique_name(dir.path(), "my.files"), dir / "my 2.files");
    test::write_file(dir / "notes.2024", "");
    EXPECT_EQ(unique_name(dir.path(), "notes.2024"), dir / "notes 2.2024");
    // The target is never created, so a check that follows links would call this name free.
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    EXPECT_EQ(unique_name(dir.path(), "dangling"), dir / "dangling 2");
}

// Stripping must leave a name: ".tar.gz" loses only ".gz", and a blank rest becomes "Archive",
// though spaces around a real name stay. Volume endings go together with the extension before
// them, as in "data.7z.001". One known extension is removed, so ".zip.zip" keeps ".zip".
TEST(ArchiveFolderName, DropsVolumeSuffixesAndKnownExtensions) {
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"/in/Photos.zip", "Photos"},
        {"/in/backup.tar.gz", "backup"},
        {"/in/Movie.part01.rar", "Movie"},
        {"/in/MOVIE.PART1.RAR", "MOVIE"},
        {"/in/data.7z.001", "data"},
        {"/in/data.z01", "data"},
        {"/in/data.r00", "data"},
        {"/in/notes.rar", "notes"},
        {"/in/notes.part.rar", "notes.part"},
        {"/in/report.2023", "report"},
        {"/in/x.12", "x.12"},
        {"/in/file.r1234", "file.r1234"},
        {"/in/.gz", ".gz"},
        {"/in/.tar.gz", ".tar"},
        {"/in/   .zip", "Archive"},
        {"/in/", "Archive"},
        // A name that would come out as "." or ".." would put the output beside the destination.
        {"/in/...zip", "Archive"},
        {"/in/..tar.gz", "Archive"},
        {"/in/.zip.zip", ".zip"},
        {"/in/ spaced .zip", " spaced "},
    };
    for (const auto& c : cases) EXPECT_EQ(archive_folder_name(c.path), c.expected) << c.path;
}

}  // namespace
}  // namespace ravelbox
