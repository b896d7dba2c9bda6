/*
 * Builds archives in a temporary folder with command-line tools or raw bytes, opens them with
 * open_archive, and checks the format, name encoding, paths, progress counters and error codes
 * that come back. ListingOptions carries the hints a caller may give, and a JobProgress is passed
 * in with each call, for both its counters and its cancel flag. Every result is tested before it
 * is dereferenced, because a failed open holds an error in place of a listing. Two table tests at
 * the start check the naming functions alone, without any archive. The others need tools such as
 * gzip, split, GNU tar, cpio, 7zz and python3 to be installed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "formats/single/single_listing.h"
#include "ravelbox/extract.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;
using test::run_ok;
using test::shell_quote;

// Keeps the order of the listing. Tests that know the order of the archive compare the result
// directly; those using 7zz sort it first.
std::vector<std::string> paths_of(const ArchiveListing& listing) {
    std::vector<std::string> out;
    for (const auto& entry : listing.entries) out.push_back(entry.path);
    return out;
}

TEST(FormatDisplayName, EveryFormat) {
    using F = ArchiveFormat;
    using C = StreamCompression;
    // The compression shows in the name only for Tar, Cpio and Stream. The rows {Rpm, Zstd} and
    // {Zip, Gzip} pin down that it is ignored elsewhere: they still read "RPM" and "ZIP".
    const struct {
        ArchiveFormat format;
        std::optional<StreamCompression> compression;
        std::string expected;
    } cases[] = {
        {F::Zip, std::nullopt, "ZIP"},      {F::SevenZ, std::nullopt, "7Z"},   {F::Rar, std::nullopt, "RAR"},
        {F::Cab, std::nullopt, "CAB"},      {F::Lha, std::nullopt, "LHA"},     {F::Iso, std::nullopt, "ISO"},
        {F::Ar, std::nullopt, "AR"},        {F::Cpio, std::nullopt, "CPIO"},   {F::Cpio, C::Xz, "CPIO.XZ"},
        {F::Rpm, std::nullopt, "RPM"},      {F::Rpm, C::Zstd, "RPM"},          {F::Tar, std::nullopt, "TAR"},
        {F::Tar, C::Gzip, "TAR.GZ"},        {F::Tar, C::Bzip2, "TAR.BZ2"},     {F::Tar, C::Zstd, "TAR.ZST"},
        {F::Stream, C::Xz, "XZ"},           {F::Stream, C::Lz4, "LZ4"},        {F::Stream, C::Lzma, "LZMA"},
        {F::Stream, C::Brotli, "BR"},       {F::Zip, C::Gzip, "ZIP"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_display_name(c.format, c.compression), c.expected) << c.expected;
    }
}

// The path exists, so the error must be "not_archive" and not the "not_found" of a missing file.
TEST(OpenArchive, FolderIsNotAnArchive) {
    test::TempDir dir;
    JobProgress progress;
    auto listing = open_archive(dir.path(), {}, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(error_code(listing.error()), "not_archive");

    // followed through a symbolic link too
    fs::create_symlink(dir.path(), dir / "link");
    listing = open_archive(dir / "link", {}, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(error_code(listing.error()), "not_archive");
}

TEST(OpenArchive, MissingFileIsNotFound) {
    test::TempDir dir;
    JobProgress progress;
    const auto listing = open_archive(dir / "absent.zip", {}, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::Io);
    EXPECT_EQ(error_code(listing.error()), "not_found");
}

// A suffix that belongs to the compression is cut whatever its case; otherwise ".out" is added. It
// is also added when cutting would leave nothing, so ".gz" becomes ".gz.out". The suffix must fit
// the compression: "file.xz" read as Gzip keeps its ending and becomes "file.xz.out".
TEST(StreamEntryName, CutsOrAppends) {
    const struct {
        std::string_view file;
        StreamCompression compression;
        std::string expected;
    } cases[] = {
        {"notes.txt.GZ", StreamCompression::Gzip, "notes.txt"},
        {"data.bin", StreamCompression::Gzip, "data.bin.out"},
        {".gz", StreamCompression::Gzip, ".gz.out"},
        {"a.gz", StreamCompression::Gzip, "a"},
        {"log.Zst", StreamCompression::Zstd, "log"},
        {"log.zstd", StreamCompression::Zstd, "log.zstd.out"},
        {"file.xz", StreamCompression::Gzip, "file.xz.out"},
        {"dump.lzma", StreamCompression::Lzma, "dump"},
        {"", StreamCompression::Bzip2, ".out"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stream_entry_name(c.file, c.compression), c.expected) << c.file;
    }
}

// The compress job cuts a large compressed file into numbered volumes: the set lists and
// extracts as the file it was made from, whichever volume is opened.
TEST(OpenArchive, NamesASingleCompressedFileCutIntoVolumesAfterTheSet) {
    test::TempDir dir;
    // The data must compress badly: a third volume exists only if the compressed stream is longer
    // than 2 x 65536 = 131072 bytes, and the last case opens n.br.003.
    test::write_file(dir / "notes.txt", test::pseudo_random(200000, 8));
    // With three digits and numbering from 1, split writes notes.txt.gz.001, .002 and so on. Its
    // default would start at 000.
    run_ok("gzip -1 -c notes.txt > notes.txt.gz && split -b 65536 -d -a 3 --numeric-suffixes=1 notes.txt.gz "
           "notes.txt.gz. && brotli -q 1 -c notes.txt > n.br && split -b 65536 -d -a 3 --numeric-suffixes=1 n.br n.br.",
           dir.path());
    // The later volumes start in the middle of the compressed data, and a brotli stream has no
    // magic bytes even at its start, so these cases cannot be recognised from the opened volume's
    // first bytes.
    const struct {
        const char* volume;
        const char* entry;
    } cases[] = {{"notes.txt.gz.001", "notes.txt"}, {"notes.txt.gz.002", "notes.txt"}, {"n.br.003", "n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volume);
        JobProgress progress;
        auto listing = open_archive(dir / c.volume, {}, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        ASSERT_EQ(listing->entries.size(), 1u);
        EXPECT_EQ(listing->entries[0].path, c.entry);
        ExtractOptions options;
        // One folder per volume: the first two cases both extract notes.txt and would otherwise
        // meet in the same place.
        options.dest = dir / "out" / c.volume;
        // The file has to land directly in dest, since the comparison below reads dest / c.entry.
        options.folder_mode = FolderMode::Never;
        auto report = extract_archive(*listing, options, progress);
        ASSERT_TRUE(report) << error_message(report.error());
        EXPECT_EQ(test::read_file(options.dest / c.entry), test::read_file(dir / "notes.txt"));
    }
}

// A single compressed file lists as one file named after it, without decompressing it all.
TEST(OpenArchive, ListsSingleCompressedFiles) {
    test::TempDir dir;
    test::write_file(dir / "notes.txt", test::pseudo_random(200000, 7, true));
    // Shell redirection sets names that gzip would not choose itself: an upper-case suffix, no
    // suffix at all, and nothing but a suffix. data.bin can therefore be recognised only by its
    // content.
    run_ok("gzip -c notes.txt > notes.txt.GZ && gzip -c notes.txt > data.bin && gzip -c notes.txt > .gz && "
           "xz -c notes.txt > notes.xz",
           dir.path());
    const struct {
        const char* file;
        StreamCompression compression;
        const char* name;
        const char* display;
    } cases[] = {
        {"notes.txt.GZ", StreamCompression::Gzip, "notes.txt", "GZ"},
        {"data.bin", StreamCompression::Gzip, "data.bin.out", "GZ"},
        {".gz", StreamCompression::Gzip, ".gz.out", "GZ"},
        {"notes.xz", StreamCompression::Xz, "notes", "XZ"},
    };
    for (const auto& c : cases) {
        JobProgress progress;
        // Left-over values as from an earlier job. With untouched counters the checks for zero at
        // the end could pass even if open_archive reset nothing.
        progress.done = 12345;
        progress.files_done = 3;
        progress.files_total = 9;
        const auto listing = open_archive(dir / c.file, {}, progress);
        ASSERT_TRUE(listing) << c.file << ": " << error_message(listing.error());
        EXPECT_EQ(listing->format, ArchiveFormat::Stream);
        EXPECT_EQ(listing->compression, c.compression);
        EXPECT_EQ(format_display_name(listing->format, listing->compression), c.display);
        ASSERT_EQ(listing->entries.size(), 1u);
        const ArchiveEntry& entry = listing->entries[0];
        // The name comes from the archive's file name, not from the gzip header: gzip stores
        // "notes.txt" in data.bin too, yet the entry is "data.bin.out".
        EXPECT_EQ(entry.path, c.name);
        EXPECT_EQ(entry.kind, EntryKind::File);
        // The file really holds 200000 bytes. The listing does not decompress it all, so the size
        // stays 0, while the packed size is that of the whole compressed file, header included.
        EXPECT_EQ(entry.size, 0u);
        EXPECT_EQ(entry.packed_size, fs::file_size(dir / c.file));
        // The gzip header does record a time for these files, but the entry leaves its time unset.
        EXPECT_FALSE(entry.mtime || entry.mode || entry.link_target);
        EXPECT_EQ(listing->encoding, NameEncoding::utf8());
        EXPECT_FALSE(listing->damaged);
        // the counters were reset to this source; the stream listing does not count
        EXPECT_EQ(progress.total.load(), fs::file_size(dir / c.file));
        EXPECT_EQ(progress.done.load(), 0u);
        EXPECT_EQ(progress.files_done.load(), 0u);
        EXPECT_EQ(progress.files_total.load(), 0u);
    }
}

// The header is well formed, so recognising the format is not enough to fail: the error has to
// come from trying the data. The string is built with an explicit length because it contains zero
// bytes, and would otherwise end after three.
TEST(OpenArchive, DamagedStreamIsCorrupt) {
    test::TempDir dir;
    // a gzip header whose deflate data is nonsense
    std::string bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
    // Deflate reads the low bits first, so 0xFF says "last block" with block type 3, which is
    // reserved. Decoding fails at the very first block.
    bytes += std::string(64, '\xff');
    test::write_file(dir / "broken.gz", bytes);
    JobProgress progress;
    const auto listing = open_archive(dir / "broken.gz", {}, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(error_code(listing.error()), "corrupt");
}

TEST(OpenArchive, CancelledStreamListing) {
    test::TempDir dir;
    test::write_file(dir / "a.txt", "hello");
    run_ok("gzip a.txt", dir.path());
    JobProgress progress;
    // Set before the call, so the outcome does not depend on timing. The file itself is valid,
    // which leaves the flag as the only cause of an error.
    progress.cancel = true;
    const auto listing = open_archive(dir / "a.txt.gz", {}, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::Cancelled);
}

// Files whose names are raw bytes in a legacy code page (Linux file names are bytes), archived
// by GNU tar as they are.
fs::path make_tar_of_raw_names(const test::TempDir& dir, const std::vector<std::string>& names,
                               const std::string& archive = "names.tar") {
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    std::string list;
    // The names go to tar in the order given, and tar stores them in that order. Callers compare
    // paths by position without sorting.
    for (const auto& name : names) {
        test::write_file(tree / fs::path(name), "x");
        // Quoting matters for raw bytes too: the second byte of a Shift_JIS character can be a
        // shell character such as "{".
        list += " " + shell_quote(name);
    }
    // Run inside the tree, so that entries carry bare names without a folder in front. The archive
    // goes next to the tree, not into it.
    run_ok("tar --format=gnu -cf " + shell_quote((dir / archive).string()) + list, tree);
    return dir / archive;
}

TEST(OpenArchive, DecodesLegacyNamesInTar) {
    test::TempDir dir;
    const std::vector<std::string> gbk = {"\xd6\xd0\xce\xc4\xce\xc4\xbc\xfe.txt", "\xb2\xe2\xca\xd4\xce\xc4\xb5\xb5.doc",
                                          "\xcf\xee\xc4\xbf\xbc\xc6\xbb\xae\xca\xe9.xlsx"};
    const auto archive = make_tar_of_raw_names(dir, gbk);
    JobProgress progress;
    const auto listing = open_archive(archive, {}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_FALSE(listing->encoding_given);
    // gb18030 extends GBK and decodes these names to the same text, so either answer is right.
    EXPECT_TRUE(listing->encoding == NameEncoding::other("GBK") || listing->encoding == NameEncoding::other("gb18030"))
        << encoding_label(listing->encoding);
    EXPECT_EQ(paths_of(*listing), (std::vector<std::string>{"中文文件.txt", "测试文档.doc", "项目计划书.xlsx"}));
    // the raw entries are kept as the reader gave them, numbered in order
    ASSERT_EQ(listing->raw_entries.size(), 3u);
    // raw_entries holds the undecoded bytes beside the decoded entries, so the original name can
    // still be compared after decoding.
    EXPECT_EQ(listing->raw_entries[0].name, EntryName::raw(gbk[0]));
    for (std::size_t i = 0; i < listing->entries.size(); ++i) EXPECT_EQ(listing->entries[i].index, i);

    // a given encoding wins, whatever the names look like
    ListingOptions options;
    // The label "cp437" is an alias: the listing reports it as ibm437.
    options.encoding = encoding_by_label("cp437");
    const auto given = open_archive(archive, options, progress);
    ASSERT_TRUE(given);
    EXPECT_TRUE(given->encoding_given);
    EXPECT_EQ(given->encoding, NameEncoding::ibm437());
    // Code page 437 turns every byte into one character: the eight GBK bytes of 中文文件 become eight
    // symbols, with D6 D0 read as "╓╨".
    EXPECT_EQ(given->entries[0].path, "╓╨╬─╬─╝■.txt");
}

// A ZIP archive written without the UTF-8 flag keeps the file names' own bytes (7zz on Linux).
TEST(OpenArchive, DecodesLegacyNamesInZip) {
    test::TempDir dir;
    const fs::path tree = dir / "tree";
    for (const char* name : {"\xd6\xd0\xce\xc4\xce\xc4\xbc\xfe.txt", "\xb2\xe2\xca\xd4\xce\xc4\xb5\xb5.doc",
                             "\xcf\xee\xc4\xbf\xbc\xc6\xbb\xae\xca\xe9.xlsx"}) {
        test::write_file(tree / fs::path(name), "x");
    }
    run_ok("7zz a -bd -tzip ../names.zip . > /dev/null", tree);
    // The names must be recognised both without a locale and with a matching one; the hint may not
    // change the result.
    for (const std::optional<std::string>& locale : {std::optional<std::string>(), std::optional<std::string>("zh_CN")}) {
        JobProgress progress;
        ListingOptions options;
        options.locale = locale;
        const auto listing = open_archive(dir / "names.zip", options, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        EXPECT_TRUE(listing->encoding == NameEncoding::other("GBK") || listing->encoding == NameEncoding::other("gb18030"))
            << encoding_label(listing->encoding);
        std::vector<std::string> paths = paths_of(*listing);
        // The order inside the archive is up to 7zz. Sorting compares UTF-8 bytes, which puts 中
        // (E4) before 测 (E6) and 项 (E9).
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(paths, (std::vector<std::string>{"中文文件.txt", "测试文档.doc", "项目计划书.xlsx"}));
    }
}

TEST(OpenArchive, DecodesCyrillicNamesInCpio) {
    test::TempDir dir;
    const fs::path tree = dir / "tree";
    const std::vector<std::string> names = {"\xc4\xee\xea\xf3\xec\xe5\xed\xf2\xfb.txt",
                                            "\xd4\xee\xf2\xee\xe3\xf0\xe0\xf4\xe8\xe8 \xf1 \xee\xf2\xef\xf3\xf1\xea\xe0.jpg"};
    std::string list;
    for (const auto& name : names) {
        test::write_file(tree / fs::path(name), "x");
        // cpio reads one name per line, so the spaces in the second name need no quoting.
        list += name + "\n";
    }
    // The list lies outside the tree, and cpio archives in the order of its lines, which is why
    // the paths below are compared unsorted.
    test::write_file(dir / "list", list);
    run_ok("cpio -o -H newc < ../list > ../names.cpio", tree);
    for (const std::optional<std::string>& locale : {std::optional<std::string>(), std::optional<std::string>("uk_UA")}) {
        JobProgress progress;
        ListingOptions options;
        options.locale = locale;
        const auto listing = open_archive(dir / "names.cpio", options, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        // The names are Russian and the locale is Ukrainian, but windows-1251 serves both
        // languages, so the choice has to be the same with and without the hint.
        EXPECT_EQ(listing->encoding, NameEncoding::other("windows-1251")) << locale.value_or("no locale");
        EXPECT_EQ(paths_of(*listing), (std::vector<std::string>{"Документы.txt", "Фотографии с отпуска.jpg"}));
    }
}

// 7z stores names as characters: they are text from the start and never go through the choice.
TEST(OpenArchive, SevenZipNamesAreText) {
    test::TempDir dir;
    test::write_file(dir / "tree" / "中文" / "说明.txt", "hello");
    run_ok("7zz a -bd ../a.7z 中文 > /dev/null", dir / "tree");
    JobProgress progress;
    ListingOptions options;
    // An encoding that would show if it were applied: the UTF-8 bytes of 中, E4 B8 AD, read in code
    // page 437 give "Σ╕¡".
    options.encoding = NameEncoding::ibm437();
    const auto listing = open_archive(dir / "a.7z", options, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(format_display_name(listing->format, listing->compression), "7Z");
    std::vector<std::string> paths = paths_of(*listing);
    std::sort(paths.begin(), paths.end());
    // The folder is an entry of its own and sorts before its file, being a prefix of that path.
    EXPECT_EQ(paths, (std::vector<std::string>{"中文", "中文/说明.txt"}));
}

TEST(OpenArchive, MixedUtf8AndShiftJisNames) {
    test::TempDir dir;
    // Some literals are split, as in "\x83" "C", because a hex escape takes in every hex digit
    // that follows: unsplit, the C would become part of the number.
    const auto archive = make_tar_of_raw_names(
        dir, {"r\xc3\xa9sum\xc3\xa9.txt", "\x93\xfa\x96{\x8c\xea\x82\xcc\x83t\x83@\x83" "C\x83\x8b.txt",
              "\x83" "e\x83X\x83g\x8e\x91\x97\xbf.doc", "plain.txt"});
    JobProgress progress;
    ListingOptions options;
    options.locale = "ja_JP";
    const auto listing = open_archive(archive, options, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    // The encoding reported is the one chosen for the names that are not valid UTF-8. The first
    // name is valid UTF-8 and stays as it is, although the rest are read as Shift_JIS.
    EXPECT_EQ(listing->encoding, NameEncoding::other("Shift_JIS"));
    EXPECT_EQ(paths_of(*listing),
              (std::vector<std::string>{"résumé.txt", "日本語のファイル.txt", "テスト資料.doc", "plain.txt"}));
}

TEST(OpenArchive, Utf8TarWithFoldersAndLinks) {
    test::TempDir dir;
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "文件夹");
    test::write_file(tree / "文件夹" / "说明.txt", "x");
    fs::create_symlink("文件夹/说明.txt", tree / "链接");
    // Naming the folder before the link fixes the order that the indexes 0 and 2 below rely on.
    run_ok("tar -cf ../a.tar 文件夹 链接", tree);
    JobProgress progress;
    ListingOptions options;
    // A tar archive has no use for a password. It is given to check that the listing carries it
    // along unchanged.
    options.password = Password("secret");
    const auto listing = open_archive(dir / "a.tar", options, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->encoding, NameEncoding::utf8());
    EXPECT_FALSE(listing->encoding_given);
    // folder names lose their trailing "/"
    EXPECT_EQ(paths_of(*listing), (std::vector<std::string>{"文件夹", "文件夹/说明.txt", "链接"}));
    EXPECT_EQ(listing->entries[0].kind, EntryKind::Dir);
    EXPECT_EQ(listing->entries[2].kind, EntryKind::Symlink);
    EXPECT_EQ(listing->entries[2].link_target, "文件夹/说明.txt");
    ASSERT_TRUE(listing->password);
    EXPECT_EQ(listing->password->view(), "secret");
    EXPECT_EQ(format_display_name(listing->format, listing->compression), "TAR");
}

TEST(OpenArchive, Big5NamesFromPythonTarfileWithTaiwanLocale) {
    test::TempDir dir;
    // tarfile can write names in a chosen code page without such files existing on disk.
    // GNU_FORMAT matters, since the pax format would store these names as UTF-8. Only the two
    // files are added, with no entries for their folders, so the listing must not add any either.
    const std::string script =
        "import io, sys, tarfile\n"
        "with tarfile.open(sys.argv[1], 'w:gz', format=tarfile.GNU_FORMAT, encoding='big5') as t:\n"
        "    for name in ['繁體中文/檔案說明.txt', '測試資料夾/報告書.doc']:\n"
        "        info = tarfile.TarInfo(name); data = b'abc'; info.size = len(data)\n"
        "        t.addfile(info, io.BytesIO(data))\n";
    run_ok("python3 -c " + shell_quote(script) + " " + shell_quote((dir / "big5.tgz").string()));
    JobProgress progress;
    ListingOptions options;
    // This locale is written with hyphens and a script part, unlike the "ja_JP" form used
    // elsewhere, and must still point to Big5.
    options.locale = "zh-Hant-TW";
    const auto listing = open_archive(dir / "big5.tgz", options, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_EQ(listing->encoding, NameEncoding::other("Big5"));
    EXPECT_EQ(paths_of(*listing), (std::vector<std::string>{"繁體中文/檔案說明.txt", "測試資料夾/報告書.doc"}));
    EXPECT_EQ(format_display_name(listing->format, listing->compression), "TAR.GZ");
}

TEST(OpenArchive, EmptyArchiveListsAsUtf8) {
    test::TempDir dir;
    // a cpio archive that holds only its trailer
    run_ok("cpio -o -H newc < /dev/null > empty.cpio", dir.path());
    JobProgress progress;
    const auto listing = open_archive(dir / "empty.cpio", {}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    EXPECT_TRUE(listing->entries.empty());
    // With no names to judge, the automatic choice settles on UTF-8, and the encoding does not
    // count as given.
    EXPECT_EQ(listing->encoding, NameEncoding::utf8());
    EXPECT_FALSE(listing->encoding_given);
    EXPECT_EQ(format_display_name(listing->format, listing->compression), "CPIO");
}

TEST(OpenArchive, TarBrokenAfterTwoEntriesKeepsThemWithANote) {
    test::TempDir dir;
    const fs::path tree = dir / "tree";
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::write_file(tree / name, test::pseudo_random(3000, 1));
    run_ok("tar --format=ustar -cf ../t.tar a.txt b.txt c.txt", tree);
    // cut in the middle of the third member's data
    const auto bytes = test::read_file(dir / "t.tar");
    // Each member takes a 512-byte header plus 3000 bytes of data padded to 3072, so 3584 in all.
    // Two members make 7168 bytes; the third adds its header and 1000 bytes of data, which puts
    // the cut at 8680.
    test::write_file(dir / "cut.tar", bytes.substr(0, 2 * 3584 + 512 + 1000));
    JobProgress progress;
    const auto listing = open_archive(dir / "cut.tar", {}, progress);
    ASSERT_TRUE(listing) << error_message(listing.error());
    // Damage after readable entries is not an error of open_archive: the listing succeeds and
    // carries a message. This check also guards the dereference that follows.
    ASSERT_TRUE(listing->damaged);
    // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
    // detail after it open.
    EXPECT_EQ(listing->damaged->rfind("archive is damaged: ", 0), 0u) << *listing->damaged;
    // Not exactly two: the third member's header is intact, so listing that entry as well is
    // allowed.
    EXPECT_GE(listing->entries.size(), 2u);
}

}  // namespace
}  // namespace ravelbox
