#include <gtest/gtest.h>

#include "names/name_encoding.h"
#include "ravelbox/open.h"

namespace ravelbox {
namespace {

TEST(EncodingByLabel, MapsLabelsToEncodings) {
    struct Case {
        std::string_view label;
        std::optional<NameEncoding> expected;
    };
    const Case cases[] = {
        {" CP437 ", NameEncoding::ibm437()},
        {"437", NameEncoding::ibm437()},
        {"IBM437", NameEncoding::ibm437()},
        {"UTF8", NameEncoding::utf8()},
        {"utf-8", NameEncoding::utf8()},
        {"unicode-1-1-utf-8", NameEncoding::utf8()},
        {"Unicode20UTF8", NameEncoding::utf8()},
        {"sjis", NameEncoding::other("Shift_JIS")},
        {"windows-31j", NameEncoding::other("Shift_JIS")},
        {"latin1", NameEncoding::other("windows-1252")},
        {"US-ASCII", NameEncoding::other("windows-1252")},
        {"iso-8859-9", NameEncoding::other("windows-1254")},
        {"gb2312", NameEncoding::other("GBK")},
        {"GB18030", NameEncoding::other("gb18030")},
        {"big5-hkscs", NameEncoding::other("Big5")},
        {"ks_c_5601-1987", NameEncoding::other("EUC-KR")},
        {"x-mac-ukrainian", NameEncoding::other("x-mac-cyrillic")},
        {"utf-16", NameEncoding::other("UTF-16LE")},
        {"iso-8859-16", NameEncoding::other("ISO-8859-16")},
        {"\tkoi8-r\n", NameEncoding::other("KOI8-R")},
        // white space of any kind around a label typed by the user
        {"\u00A0gbk\u3000", NameEncoding::other("GBK")},
        {"auto", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"cp 437", std::nullopt},
        {"utf-8x", std::nullopt},
        // The "replacement" labels would decode every name to a single U+FFFD, so every name in
        // the listing would be the same; they mean automatic instead.
        {"replacement", std::nullopt},
        {"hz-gb-2312", std::nullopt},
        {"ISO-2022-KR", std::nullopt},
        {"csiso2022kr", std::nullopt},
        {"iso-2022-cn", std::nullopt},
        {"iso-2022-cn-ext", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encoding_by_label(c.label), c.expected) << "label [" << c.label << "]";
    }
}

// The detector's names go through the same table: the sets it may name that would read every
// name as U+FFFD are no answer.
TEST(CanonicalCharset, ReplacementSetIsNotKnown) {
    for (const char* label : {"HZ-GB-2312", "ISO-2022-KR", "ISO-2022-CN", "replacement"}) {
        EXPECT_FALSE(canonical_charset(label)) << label;
    }
    EXPECT_EQ(canonical_charset("SHIFT_JIS"), "Shift_JIS");
    EXPECT_EQ(canonical_charset("WINDOWS-1251"), "windows-1251");
    EXPECT_EQ(canonical_charset(" utf-8 "), "UTF-8");
}

TEST(EncodingLabel, NamesEachEncoding) {
    EXPECT_EQ(encoding_label(NameEncoding::utf8()), "UTF-8");
    EXPECT_EQ(encoding_label(NameEncoding::ibm437()), "IBM437");
    EXPECT_EQ(encoding_label(NameEncoding::other("Shift_JIS")), "Shift_JIS");
}

// Every set a label can name round-trips through its label and has a decoder that works, so a
// user's choice never silently falls back to UTF-8.
TEST(EncodingLabel, EveryKnownSetRoundTripsAndDecodes) {
    for (const std::string_view name : known_charsets()) {
        const auto encoding = encoding_by_label(name);
        ASSERT_TRUE(encoding.has_value()) << name;
        EXPECT_EQ(encoding_label(*encoding), name);
        CharsetDecoder decoder(*encoding);
        if (name == "UTF-16LE") {
            EXPECT_EQ(decoder.decode(std::string("a\0b\0", 4)).text, "ab");
        } else if (name == "UTF-16BE") {
            EXPECT_EQ(decoder.decode(std::string("\0a\0b", 4)).text, "ab");
        } else {
            const DecodedName decoded = decoder.decode("report-2024.txt");
            EXPECT_TRUE(decoded.clean) << name;
            EXPECT_EQ(decoded.text, "report-2024.txt") << name;
        }
    }
}

}  // namespace
}  // namespace ravelbox
