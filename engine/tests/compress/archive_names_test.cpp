// Proposed archive names, the free output name, ZIP method names and the target and level texts.
#include <gtest/gtest.h>

#include "compress/archive_names.h"
#include "compress/compress_fixture.h"
#include "formats/zip/zip_request_method.h"

namespace ravelbox::test {
namespace {

// The folders are really created because the rule depends on what is on disk: a folder keeps its
// whole name, while anything else, even a missing path, loses its last extension. Single-stream
// targets keep the full file name.
TEST(ArchiveNames, Suggestions) {
    TempDir dir;
    fs::create_directories(dir / "Photos");
    fs::create_directories(dir / "site.d");
    write_file(dir / "report.final.pdf", "x");
    write_file(dir / ".bashrc", "x");
    struct Case {
        std::string name;
        std::vector<fs::path> inputs;
        CompressTarget target;
        std::string expected;
    };
    // "Archive" stands in when there is not exactly one input or when the path gives no name of
    // its own, as with "/" and "..". A path with a trailing slash has an empty file name, so the
    // name must come from the component before it. A byte that is not UTF-8 becomes U+FFFD.
    const std::vector<Case> cases = {
        {"folder", {dir / "Photos"}, CompressTarget::Zip, "Photos"},
        {"folder_keeps_its_dot", {dir / "site.d"}, CompressTarget::TarGz, "site.d"},
        {"file_loses_last_extension", {dir / "report.final.pdf"}, CompressTarget::Zip, "report.final"},
        {"single_stream_keeps_whole_name", {dir / "report.final.pdf"}, CompressTarget::Gz, "report.final.pdf"},
        {"leading_dot_only", {dir / ".bashrc"}, CompressTarget::TarXz, ".bashrc"},
        {"missing_file_is_not_a_folder", {dir / "gone.tar"}, CompressTarget::SevenZ, "gone"},
        {"trailing_slash", {fs::path((dir / "Photos").native() + "/")}, CompressTarget::Zip, "Photos"},
        {"two_inputs", {dir / "Photos", dir / "report.final.pdf"}, CompressTarget::Zip, "Archive"},
        {"no_inputs", {}, CompressTarget::Zip, "Archive"},
        {"root", {"/"}, CompressTarget::Zip, "Archive"},
        {"dot_dot", {".."}, CompressTarget::Zip, "Archive"},
        {"invalid_utf8", {dir / "bad\xFFname"}, CompressTarget::Gz, "bad\xEF\xBF\xBDname"},
    };
    for (const auto& c : cases) EXPECT_EQ(suggest_archive_name(c.inputs, c.target), c.expected) << c.name;
}

TEST(ArchiveNames, SafeNames) {
    struct Case {
        std::string text;
        std::string expected;
    };
    // Spaces are trimmed at both ends, Unicode ones included, and if nothing remains the default
    // is used. Separators and NUL become underscores. The NUL case passes its length of 6, since
    // the string would otherwise end after "nul".
    const std::vector<Case> cases = {
        {"  My Archive  ", "My Archive"},
        {"   ", "Archive"},
        {"\xE3\x80\x80\xC2\xA0", "Archive"},  // ideographic and no-break spaces
        {"", "Archive"},
        {"a/b\\c", "a_b_c"},
        {std::string("nul\0in", 6), "nul_in"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_archive_name(c.text), c.expected) << c.text;
}

TEST(ArchiveNames, ZipMethods) {
    struct Case {
        std::string text;
        std::uint8_t code;
    };
    // 255 is the answer for text that names no known method. Case and outer spaces do not matter,
    // but a space inside the word does.
    const std::vector<Case> cases = {
        {"stored", 0}, {"Deflate", 1}, {"deflate64", 2}, {"BZIP2", 3}, {"zstd", 5},     {"lzma", 6},
        {" XZ ", 10},  {"ppmd", 11},   {"brotli", 255},  {"", 255},    {"   ", 255},   {"de flate", 255},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_zip_method(c.text), c.code) << c.text;
}

TEST(ArchiveNames, OutputTaken) {
    TempDir dir;
    const fs::path path = dir / "x.zip";
    EXPECT_FALSE(output_taken(true, path));
    // The files are put in place one at a time and removed again, so each answer depends on a
    // single name. The first volume's name counts only when the flag is true; the ".part" name and
    // the path itself count with the flag false as well.
    write_file(dir / "x.zip.001", "");
    EXPECT_FALSE(output_taken(false, path));
    EXPECT_TRUE(output_taken(true, path));
    fs::remove(dir / "x.zip.001");
    write_file(dir / "x.zip.part", "");
    EXPECT_TRUE(output_taken(false, path));
    fs::remove(dir / "x.zip.part");
    // A check that follows links would find nothing here and call the name free, so the link
    // itself must be looked at.
    fs::create_symlink("nowhere", path);  // dangling, still taken
    EXPECT_TRUE(output_taken(false, path));
    // A look that fails for another reason is free: the exclusive create decides.
    EXPECT_FALSE(output_taken(true, dir / "x.zip" / "below"));
    // The suffix is added to the whole name; replacing the extension would give "a.tar.001".
    EXPECT_EQ(with_suffix(dir / "a.tar.gz", ".001"), dir / "a.tar.gz.001");
}

TEST(ArchiveNames, NfcAndCaseFreeForms) {
    EXPECT_EQ(nfc_string("e\xCC\x81"), "\xC3\xA9");                  // e + combining acute
    EXPECT_EQ(nfc_string("plain"), "plain");
    EXPECT_EQ(nfc_string("a\xFF"), "a\xEF\xBF\xBD");
    EXPECT_EQ(unicode_lower("DOCS"), "docs");
    // These letters lie outside ASCII, so lowercasing byte by byte in the ASCII range would leave
    // them as they are.
    EXPECT_EQ(unicode_lower("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
}

TEST(CompressTargets, TextsAndExtensionsRoundTrip) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"zip", "zip"},         {"7z", "7z"},           {"tar_gz", "tar.gz"},   {"tar_xz", "tar.xz"},
        {"tar_zst", "tar.zst"}, {"tar_bz2", "tar.bz2"}, {"tar_lz4", "tar.lz4"}, {"tar_br", "tar.br"},
        {"gz", "gz"},           {"xz", "xz"},           {"zst", "zst"},         {"bz2", "bz2"},
        {"lz4", "lz4"},         {"br", "br"}};
    // The enum value is the index into the table, so the rows must keep the order of the enum. A
    // new target needs its row at the same place, or the loop compares the wrong texts or runs
    // past the table.
    for (std::uint8_t i = 0; i < kCompressTargetCount; ++i) {
        const auto target = static_cast<CompressTarget>(i);
        EXPECT_EQ(compress_target_name(target), expected[i].first);
        EXPECT_EQ(compress_target_extension(target), expected[i].second);
        EXPECT_EQ(compress_target_by_name(expected[i].first), target);
        // Rows 0 to 7 are zip, 7z and the tar forms; gz at 8 begins the single streams.
        EXPECT_EQ(is_single_stream_target(target), i >= 8);
    }
    // Names use an underscore, so the extension text is not accepted as a name.
    EXPECT_FALSE(compress_target_by_name("tar.gz"));
    for (const auto* name : {"store", "fast", "normal", "best"})
        EXPECT_EQ(compress_level_name(*compress_level_by_name(name)), name);
    // Unlike the ZIP method names, level names must match in case.
    EXPECT_FALSE(compress_level_by_name("Best"));
}

}  // namespace
}  // namespace ravelbox::test
