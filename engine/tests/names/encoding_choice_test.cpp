#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "names/charset_guess.h"
#include "names/name_encoding.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

RawEntry raw_entry(std::string name) {
    RawEntry entry;
    entry.name = entry_name_from_bytes(std::move(name));
    return entry;
}

// Names as writers on systems with these code pages stored them, and what they say.
struct CodePageNames {
    const char* label;
    std::vector<std::string> raw;
    std::vector<std::string> text;
    const char* locale;               // a locale whose hint points at this code page
    std::vector<std::string> chosen;  // the acceptable choices (GBK and gb18030 decode alike)
};

const std::vector<CodePageNames>& code_page_names() {
    static const std::vector<CodePageNames> sets = {
        {"GBK",
         {"\xd6\xd0\xce\xc4\xce\xc4\xbc\xfe\xbc\xd0/\xb1\xa8\xb8\xe6.txt", "\xb2\xe2\xca\xd4\xce\xc4\xb5\xb5.doc",
          "\xcf\xee\xc4\xbf\xbc\xc6\xbb\xae\xca\xe9/\xbb\xe1\xd2\xe9\xbc\xc7\xc2\xbc.xlsx"},
         {"中文文件夹/报告.txt", "测试文档.doc", "项目计划书/会议记录.xlsx"},
         "zh_CN",
         {"GBK", "gb18030"}},
        {"Big5",
         {"\xc1" "c\xc5\xe9\xa4\xa4\xa4\xe5/\xc0\xc9\xae\xd7\xbb\xa1\xa9\xfa.txt",
          "\xb4\xfa\xb8\xd5\xb8\xea\xae\xc6\xa7\xa8/\xb3\xf8\xa7i\xae\xd1.doc"},
         {"繁體中文/檔案說明.txt", "測試資料夾/報告書.doc"},
         "zh_TW",
         {"Big5"}},
        {"Shift_JIS",
         {"\x93\xfa\x96{\x8c\xea\x82\xcc\x83t\x83@\x83" "C\x83\x8b\x96\xbc.txt",
          "\x83" "e\x83X\x83g\x8e\x91\x97\xbf/\x8b" "c\x8e\x96\x98^.doc"},
         {"日本語のファイル名.txt", "テスト資料/議事録.doc"},
         "ja_JP",
         {"Shift_JIS"}},
        {"EUC-KR",
         {"\xc7\xd1\xb1\xb9\xbe\xee \xc6\xc4\xc0\xcf.txt", "\xb9\xae\xbc\xad/\xc8\xb8\xc0\xc7\xb7\xcf.hwp"},
         {"한국어 파일.txt", "문서/회의록.hwp"},
         "ko_KR",
         {"EUC-KR"}},
        {"windows-1251",
         {"\xc4\xee\xea\xf3\xec\xe5\xed\xf2\xfb/\xee\xf2\xf7\xb8\xf2.txt",
          "\xd4\xee\xf2\xee\xe3\xf0\xe0\xf4\xe8\xe8 \xf1 \xee\xf2\xef\xf3\xf1\xea\xe0.jpg"},
         {"Документы/отчёт.txt", "Фотографии с отпуска.jpg"},
         "ru_RU",
         {"windows-1251"}},
        {"windows-1252",
         {"Caf\xe9 R\xe9sum\xe9.txt", "\xdc" "bergr\xf6\xdf" "entr\xe4ger.doc"},
         {"Café Résumé.txt", "Übergrößenträger.doc"},
         "de_DE",
         {"windows-1252"}},
    };
    return sets;
}

std::vector<RawEntry> entries_of(const std::vector<std::string>& names) {
    std::vector<RawEntry> entries;
    for (const auto& name : names) entries.push_back(raw_entry(name));
    return entries;
}

std::vector<std::string> decode_all(const std::vector<RawEntry>& entries, const NameEncoding& encoding) {
    EntryNameDecoder decoder(encoding, false);
    std::vector<std::string> out;
    for (const auto& entry : entries) out.push_back(decoder.decode(entry.name));
    return out;
}

bool one_of(const std::string& charset, const std::vector<std::string>& accepted) {
    return std::find(accepted.begin(), accepted.end(), charset) != accepted.end();
}

// Names in each legacy code page are recognised and read right, with and without the locale's hint.
TEST(ChooseNameEncoding, ReadsLegacyCodePages) {
    for (const auto& set : code_page_names()) {
        const auto entries = entries_of(set.raw);
        for (const std::optional<std::string_view> locale : {std::optional<std::string_view>(), std::optional<std::string_view>(set.locale)}) {
            const NameEncoding chosen = choose_name_encoding(entries, locale);
            EXPECT_EQ(chosen.kind, NameEncoding::Kind::Other) << set.label;
            EXPECT_TRUE(one_of(chosen.charset, set.chosen)) << set.label << " chose " << chosen.charset;
            EXPECT_EQ(decode_all(entries, chosen), set.text) << set.label;
        }
    }
}

// Mixed with names that are valid UTF-8, the legacy names still decide the set, and the UTF-8
// names stay as they are.
TEST(ChooseNameEncoding, KeepsUtf8NamesInAMixedListing) {
    for (const auto& set : code_page_names()) {
        auto raw = set.raw;
        auto text = set.text;
        raw.insert(raw.begin(), "résumé/naïve.txt");
        text.insert(text.begin(), "résumé/naïve.txt");
        raw.push_back("plain.txt");
        text.push_back("plain.txt");
        const auto entries = entries_of(raw);
        const NameEncoding chosen = choose_name_encoding(entries, std::nullopt);
        EXPECT_TRUE(one_of(chosen.charset, set.chosen)) << set.label << " chose " << chosen.charset;
        EXPECT_EQ(decode_all(entries, chosen), text) << set.label;
    }
}

TEST(ChooseNameEncoding, Utf8WhenEveryRawNameIsValidUtf8) {
    EXPECT_EQ(choose_name_encoding({}, std::nullopt), NameEncoding::utf8());
    EXPECT_EQ(choose_name_encoding(entries_of({"a.txt", "docs/b.txt"}), "zh_CN"), NameEncoding::utf8());
    EXPECT_EQ(choose_name_encoding(entries_of({"中文/报告.txt", "日本語.txt", "a.txt"}), "ru"), NameEncoding::utf8());
    // Names a reader gave as text take no part, even when their bytes would not be UTF-8.
    std::vector<RawEntry> entries(1);
    entries[0].name = EntryName::utf8("\xd6\xd0");
    EXPECT_EQ(choose_name_encoding(entries, std::nullopt), NameEncoding::utf8());
}

TEST(ChooseNameEncoding, LinkTargetsCountAsNames) {
    std::vector<RawEntry> entries(1);
    entries[0].name = EntryName::utf8("link");
    entries[0].kind = EntryKind::Symlink;
    entries[0].link_target = entry_name_from_bytes("\xb2\xe2\xca\xd4\xce\xc4\xb5\xb5.doc");
    const NameEncoding chosen = choose_name_encoding(entries, "zh_CN");
    EXPECT_EQ(chosen, NameEncoding::other("GBK"));
    EXPECT_EQ(decode_entry_name(*entries[0].link_target, chosen, false), "测试文档.doc");
}

// The locale's set settles ties but never outweighs a plainly better reading: GBK names decode
// without a fault as Big5 too, yet under a Taiwanese locale they still read as GBK.
TEST(ChooseNameEncoding, LocaleBreaksTiesWithoutOverriding) {
    const auto& gbk = code_page_names()[0];
    for (const char* locale : {"zh_TW", "zh-Hant", "ko_KR", "ru"}) {
        const NameEncoding chosen = choose_name_encoding(entries_of(gbk.raw), locale);
        EXPECT_TRUE(one_of(chosen.charset, gbk.chosen)) << locale << " chose " << chosen.charset;
    }
    const auto& big5 = code_page_names()[1];
    EXPECT_EQ(choose_name_encoding(entries_of(big5.raw), "zh-Hant"), NameEncoding::other("Big5"));
    EXPECT_EQ(choose_name_encoding(entries_of(big5.raw), "zh_CN"), NameEncoding::other("Big5"));

    // "se\xf1or" reads as Spanish "señor" in windows-1252 and as Polish-looking "seńor" in
    // windows-1250, equally well: the fixed order takes windows-1252, a hint for the other wins.
    const std::string_view tie[] = {"se\xf1or", "ni\xf1o.txt"};
    EXPECT_EQ(most_plausible_charset(tie, std::nullopt, std::nullopt), "windows-1252");
    EXPECT_EQ(most_plausible_charset(tie, std::nullopt, "windows-1250"), "windows-1250");
    // The detector's answer settles ties only after the fixed order: on a few short names it is
    // often wrong.
    EXPECT_EQ(most_plausible_charset(tie, std::string("windows-1250"), std::nullopt), "windows-1252");
    EXPECT_EQ(most_plausible_charset(tie, std::string("windows-1252"), "windows-1250"), "windows-1250");
}

TEST(SettleCharset, TrialAndFallbackOrder) {
    const std::string gbk_name = "\xb2\xe2\xca\xd4\xce\xc4\xb5\xb5.doc";  // also clean as Big5
    const std::string katakana = "\xb1\xb2\xb3";                         // ｱｲｳ: odd length, clean only as Shift_JIS
    const std::string four_byte = "\x81\x30\x81\x30";                   // U+0080 as gb18030: clean only as GBK
    const struct {
        const char* name;
        std::vector<std::string> names;
        std::optional<std::string> guess;
        std::string expected;
    } cases[] = {
        {"a clean guess wins over an earlier fallback", {gbk_name}, "Big5", "Big5"},
        {"a faulty guess gives way to the first clean fallback", {gbk_name}, "ISO-2022-JP", "GBK"},
        {"a faulty guess gives way to a later fallback", {katakana}, "UTF-16LE", "Shift_JIS"},
        {"no guess: the first clean fallback", {four_byte}, std::nullopt, "GBK"},
        {"the fallbacks in order", {katakana}, "EUC-KR", "Shift_JIS"},
        {"every name must be clean", {four_byte, katakana}, std::nullopt, "windows-1252"},
    };
    for (const auto& c : cases) {
        std::vector<std::string_view> views(c.names.begin(), c.names.end());
        EXPECT_EQ(settle_charset(views, c.guess), c.expected) << c.name;
    }
}

TEST(DetectorGuess, NeverAnswersUtf8OrAnUnusableSet) {
    // Plain ASCII with a stray high byte: whatever the detector makes of it, the answer is one of
    // the standard's sets other than UTF-8.
    const std::string names[] = {"\xff\xfe", "abc\x80", "\xe9t\xe9"};
    for (const auto& name : names) {
        const std::string_view view = name;
        const auto guess = detector_guess(std::span(&view, 1), std::nullopt);
        if (!guess) continue;
        EXPECT_NE(*guess, "UTF-8");
        EXPECT_TRUE(*guess == kIbm437Charset || canonical_charset(*guess).has_value()) << *guess;
    }
}

// Any bytes at all: the choice always ends with a set the decoder knows, and every path comes out
// as well-formed UTF-8.
TEST(ChooseNameEncoding, AnyBytesEndInAKnownSet) {
    for (std::uint32_t seed = 1; seed <= 150; ++seed) {
        std::vector<std::string> names;
        for (std::uint32_t i = 0; i < 1 + seed % 5; ++i) names.push_back(test::pseudo_random(1 + (seed * 7 + i) % 40, seed * 31 + i));
        const auto entries = entries_of(names);
        const char* locales[] = {"zh_TW", "ja", "ru", "en"};
        const NameEncoding chosen = choose_name_encoding(entries, locales[seed % 4]);
        if (chosen.kind == NameEncoding::Kind::Utf8) continue;  // the random bytes happened to be UTF-8
        // Code page 437 is one of the guesses and the listing's own encoding, with no charset name.
        if (chosen.kind == NameEncoding::Kind::Ibm437) {
            for (const auto& text : decode_all(entries, chosen)) EXPECT_TRUE(is_valid_utf8(text));
            continue;
        }
        ASSERT_EQ(chosen.kind, NameEncoding::Kind::Other);
        const auto canonical = canonical_charset(chosen.charset);
        ASSERT_TRUE(canonical) << chosen.charset;
        EXPECT_EQ(*canonical, chosen.charset);
        EXPECT_NE(chosen.charset, "UTF-8");
        for (const auto& text : decode_all(entries, chosen)) EXPECT_TRUE(is_valid_utf8(text)) << chosen.charset;
    }
}

TEST(LocaleHint, TopLevelDomainFromTheLocale) {
    const struct {
        std::optional<std::string_view> locale;
        std::optional<std::string> hint;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"zh_TW", "tw"},
        {"zh-tw", "tw"},
        {"ZH_HK", "tw"},
        {"zh-Hant-MO", "tw"},
        {"zh-Hant", "tw"},
        {"zh_hant", "tw"},
        {"zh-Hans-HK", "tw"},
        {"zh", "cn"},
        {"zh_CN", "cn"},
        {"zh-Hans", "cn"},
        {"zh-SG", "cn"},
        {"ja", "jp"},
        {"ja_JP", "jp"},
        {"ko-KR", "kr"},
        {"ru_RU", "ru"},
        {"uk_UA", "ua"},
        {"zh_TW.UTF-8", "tw"},
        {"zh_HK.Big5HKSCS@stroke", "tw"},
        {"en_US", std::nullopt},
        {"de", std::nullopt},
        // only a first subtag of exactly two letters counts
        {"zho_TW", std::nullopt},
        {"jpn", std::nullopt},
        {"", std::nullopt},
        {"_zh", std::nullopt},
        // "hant" as the language is not a script subtag
        {"hant", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(locale_tld_hint(c.locale), c.hint) << c.locale.value_or("(none)");
    }
}

TEST(LocaleHint, HantSubtagAfterTheFirst) {
    EXPECT_TRUE(has_hant_subtag(std::vector<std::string>{"zh", "hant"}));
    EXPECT_TRUE(has_hant_subtag(std::vector<std::string>{"zh", "x", "hant"}));
    EXPECT_FALSE(has_hant_subtag(std::vector<std::string>{"hant"}));
    EXPECT_FALSE(has_hant_subtag(std::vector<std::string>{"zh", "Hant"}));
    EXPECT_FALSE(has_hant_subtag(std::vector<std::string>{}));
}

TEST(DefaultLocale, FromTheEnvironment) {
    const struct {
        const char* lc_all;
        const char* lc_messages;
        const char* lang;
        std::optional<std::string> expected;
    } cases[] = {
        {nullptr, nullptr, "zh_TW.UTF-8", "zh_TW"},
        {nullptr, nullptr, "sr_RS@latin", "sr_RS"},
        {nullptr, nullptr, "de_DE.UTF-8@euro", "de_DE"},
        {"ja_JP.eucJP", "ko_KR", "ru_RU", "ja_JP"},
        {"", "ko_KR.UTF-8", "ru_RU", "ko_KR"},
        {nullptr, "", "uk_UA", "uk_UA"},
        {nullptr, nullptr, "C", std::nullopt},
        {nullptr, nullptr, "C.UTF-8", std::nullopt},
        {"POSIX", nullptr, "zh_CN", std::nullopt},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    const auto set = [](const char* name, const char* value) {
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    };
    for (const auto& c : cases) {
        set("LC_ALL", c.lc_all);
        set("LC_MESSAGES", c.lc_messages);
        set("LANG", c.lang);
        EXPECT_EQ(default_locale(), c.expected) << (c.lang ? c.lang : "(unset)");
    }
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
}

}  // namespace
}  // namespace ravelbox
