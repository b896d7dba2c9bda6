// Legacy names read right end to end: archives written with names in a code page and nothing that
// says which, opened with and without the user's locale.
#include <gtest/gtest.h>

#include <filesystem>

#include "names/iconv_names.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* charset;  // iconv's name
    const char* locale;   // the locale of the people who write it
    std::vector<std::string> names;
};

const Case kCases[] = {
    {"GBK", "zh_CN", {"报告.txt", "测试文档.doc"}},
    {"BIG5", "zh_TW", {"會議記錄.docx", "簡報.ppt"}},
    {"SHIFT_JIS", "ja_JP", {"テスト資料", "議事録.doc"}},
    {"EUC-JP", "ja_JP", {"東京", "大阪", "京都"}},
    {"EUC-KR", "ko_KR", {"회의록.hwp", "보고서"}},
    {"KOI8-R", "ru_RU", {"Документы", "отчёт.txt"}},
    {"IBM866", "ru_RU", {"ОТЧЕТ.TXT", "ПИСЬМО.DOC"}},
    {"IBM437", "de_DE", {"Übersicht.txt", "Straße"}},
    {"CP1250", "pl_PL", {"Źródło.txt", "łódź"}},
};

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out.push_back(digits[static_cast<unsigned char>(c) >> 4]);
        out.push_back(digits[static_cast<unsigned char>(c) & 0xF]);
    }
    return out;
}

// A ZIP written by python3's zipfile with the names' bytes as given and the UTF-8 flag clear, as
// old writers stored them.
fs::path make_zip(const test::TempDir& dir, const std::vector<std::string>& raw) {
    const fs::path archive = dir / "names.zip";
    const std::string script =
        "import sys, zipfile\n"
        "class RawName(zipfile.ZipInfo):\n"
        "    __slots__ = ('raw',)\n"
        "    def _encodeFilenameFlags(self):\n"
        "        return self.raw, self.flag_bits & ~0x800\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for h in sys.argv[2:]:\n"
        "        info = RawName(bytes.fromhex(h).decode('latin-1'))\n"
        "        info.raw = bytes.fromhex(h)\n"
        "        z.writestr(info, b'x')\n";
    std::string command = "python3 -c " + test::shell_quote(script) + " " + test::shell_quote(archive.string());
    for (const auto& name : raw) command += " " + hex(name);
    test::run_ok(command);
    return archive;
}

// A tar written by GNU tar from files whose names are the raw bytes.
fs::path make_tar(const test::TempDir& dir, const std::vector<std::string>& raw) {
    const fs::path tree = dir / "tree";
    fs::create_directories(tree);
    std::string command = "tar --format=gnu -cf ../names.tar";
    for (const auto& name : raw) {
        test::write_file(tree / fs::path(name), "x");
        command += " " + test::shell_quote(name);
    }
    test::run_ok(command, tree);
    return dir / "names.tar";
}

TEST(NameGuessArchives, ReadsLegacyNamesInZipAndTar) {
    for (const Case& c : kCases) {
        const auto raw = test::iconv_names(c.charset, c.names);
        ASSERT_EQ(raw.size(), c.names.size()) << c.charset;
        test::TempDir dir;
        for (const fs::path& archive : {make_zip(dir, raw), make_tar(dir, raw)}) {
            for (const std::optional<std::string>& locale : {std::optional<std::string>(), std::optional<std::string>(c.locale)}) {
                ListingOptions options;
                options.locale = locale;
                JobProgress progress;
                const auto listing = open_archive(archive, options, progress);
                ASSERT_TRUE(listing) << archive << ": " << error_message(listing.error());
                EXPECT_FALSE(listing->encoding_given);
                std::vector<std::string> paths;
                for (const auto& entry : listing->entries) paths.push_back(entry.path);
                EXPECT_EQ(paths, c.names) << c.charset << " in " << archive.filename() << " with locale "
                                          << locale.value_or("(none)") << ", read as "
                                          << encoding_label(listing->encoding);
                if (std::string_view(c.charset) == "IBM437") {
                    EXPECT_EQ(listing->encoding, NameEncoding::ibm437());
                    EXPECT_EQ(encoding_label(listing->encoding), "IBM437");
                }
            }
        }
    }
}

// A Simplified Chinese archive opened under a Traditional Chinese locale: Big5 would decode the
// bytes too, into other characters, so the locale must not outweigh the better reading.
TEST(NameGuessArchives, LocaleDoesNotOverrideABetterReading) {
    const std::vector<std::string> names = {"会议记录", "项目计划书.xlsx", "照片"};
    const auto raw = test::iconv_names("GBK", names);
    test::TempDir dir;
    for (const fs::path& archive : {make_zip(dir, raw), make_tar(dir, raw)}) {
        ListingOptions options;
        options.locale = "zh_TW";
        JobProgress progress;
        const auto listing = open_archive(archive, options, progress);
        ASSERT_TRUE(listing) << error_message(listing.error());
        std::vector<std::string> paths;
        for (const auto& entry : listing->entries) paths.push_back(entry.path);
        EXPECT_EQ(paths, names) << archive.filename() << " read as " << encoding_label(listing->encoding);
    }
}

}  // namespace
}  // namespace ravelbox
