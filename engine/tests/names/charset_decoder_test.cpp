#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "names/name_encoding.h"
#include "ravelbox/open.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

using namespace std::string_literals;

std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

NameEncoding encoding(std::string_view label) {
    auto found = encoding_by_label(label);
    EXPECT_TRUE(found.has_value()) << label;
    return found.value_or(NameEncoding::utf8());
}

// Each byte 0x80 to 0xFF decoded by python3's codecs (one run, python starts slowly): for each
// codec, the byte's text, or nothing when the codec leaves the byte undefined.
std::map<std::string, std::map<int, std::string>> python_upper_halves(const std::vector<std::string>& codecs) {
    const std::string script =
        "import sys\n"
        "for codec in sys.argv[1:]:\n"
        "    for b in range(0x80, 0x100):\n"
        "        try: t = bytes([b]).decode(codec).encode('utf-8').hex()\n"
        "        except UnicodeDecodeError: t = '-'\n"
        "        print(codec, '%02x' % b, t)\n";
    std::string command = "python3 -c " + test::shell_quote(script);
    for (const auto& codec : codecs) command += " " + codec;
    std::istringstream lines(test::run_ok(command));
    std::map<std::string, std::map<int, std::string>> out;
    std::string codec, byte_hex, text_hex;
    while (lines >> codec >> byte_hex >> text_hex) {
        out[codec][std::stoi(byte_hex, nullptr, 16)] = text_hex == "-" ? std::string() : from_hex(text_hex);
    }
    for (const auto& c : codecs) EXPECT_EQ(out[c].size(), 128u) << c;
    return out;
}

// Our own tables must agree with an independent implementation on every byte; ICU's single-byte
// tables must agree wherever python defines the byte (the Encoding Standard defines a few bytes
// that python leaves out, such as windows-1252's 0x81).
TEST(CharsetDecoder, SingleByteSetsMatchPython) {
    const struct {
        const char* codec;
        const char* label;
        bool every_byte;
    } sets[] = {
        {"cp437", "IBM437", true},          {"iso8859_16", "iso-8859-16", true},
        {"cp1250", "windows-1250", false},  {"cp1251", "windows-1251", false},
        {"cp1252", "windows-1252", false},  {"cp1253", "windows-1253", false},
        {"cp1254", "windows-1254", false},  {"cp1257", "windows-1257", false},
        {"cp866", "ibm866", false},         {"koi8_r", "koi8-r", false},
        {"iso8859_2", "iso-8859-2", false}, {"iso8859_5", "iso-8859-5", false},
        {"iso8859_15", "iso-8859-15", false},
    };
    std::vector<std::string> codecs;
    for (const auto& set : sets) codecs.emplace_back(set.codec);
    const auto tables = python_upper_halves(codecs);
    for (const auto& set : sets) {
        CharsetDecoder decoder(encoding(set.label));
        for (const auto& [byte, text] : tables.at(set.codec)) {
            if (text.empty() && !set.every_byte) continue;
            const DecodedName decoded = decoder.decode(std::string(1, static_cast<char>(byte)));
            EXPECT_EQ(decoded.text, text) << set.label << " byte " << byte;
            EXPECT_TRUE(decoded.clean) << set.label << " byte " << byte;
        }
    }
}

// Whole names written by python3 in each multi-byte set come back as the same text.
TEST(CharsetDecoder, MultiByteNamesMatchPython) {
    const struct {
        const char* codec;
        const char* label;
        std::string text;
    } cases[] = {
        {"gbk", "GBK", "中文文件夹/报告 2024.txt"},
        {"gb18030", "gb18030", "表情😀与€符号"},
        {"big5", "Big5", "繁體中文/檔案說明.txt"},
        {"cp932", "Shift_JIS", "日本語のファイル名①ｶﾀｶﾅ.txt"},
        {"euc_jp", "EUC-JP", "日本語のファイル名.txt"},
        {"iso2022_jp", "ISO-2022-JP", "日本語abcのファイル"},
        {"cp949", "EUC-KR", "한국어 파일/회의록.hwp"},
        {"cp1251", "windows-1251", "Документы/отчёт.txt"},
        {"utf-16-le", "UTF-16LE", "naïve 😀.txt"},
        {"utf-16-be", "UTF-16BE", "naïve 😀.txt"},
    };
    const std::string script =
        "import sys\n"
        "args = sys.argv[1:]\n"
        "for codec, text in zip(args[0::2], args[1::2]): print(text.encode(codec).hex())\n";
    std::string command = "python3 -c " + test::shell_quote(script);
    for (const auto& c : cases) command += " " + std::string(c.codec) + " " + test::shell_quote(c.text);
    std::istringstream lines(test::run_ok(command));
    for (const auto& c : cases) {
        std::string hex;
        ASSERT_TRUE(std::getline(lines, hex)) << c.label;
        CharsetDecoder decoder(encoding(c.label));
        const DecodedName decoded = decoder.decode(from_hex(hex));
        EXPECT_EQ(decoded.text, c.text) << c.label;
        EXPECT_TRUE(decoded.clean) << c.label;
    }
}

TEST(CharsetDecoder, OneReplacementPerMalformedSequence) {
    const struct {
        const char* label;
        std::string bytes;
        std::string text;
        bool clean;
    } cases[] = {
        // a lead byte whose trail is ASCII: the ASCII byte survives
        {"GBK", "\x81 x", "\uFFFD x", false},
        {"Shift_JIS", "\x82 a", "\uFFFD a", false},
        {"Big5", "\xa4 ", "\uFFFD ", false},
        // a lead byte cut off by the end of the name
        {"GBK", "ab\xd6", "ab\uFFFD", false},
        {"Big5", "\xa4\xa4\xa4", "中\uFFFD", false},
        {"EUC-KR", "\xb0", "\uFFFD", false},
        {"gb18030", "\x81\x30\x81", "\uFFFD", false},
        {"UTF-16LE", "a\0b"s, "a\uFFFD", false},
        // bytes that are never part of a character
        {"GBK", "\xff" "a", "\uFFFD" "a", false},
        {"Big5", "\x80", "\uFFFD", false},
        {"Shift_JIS", "\xa0\xfd", "\uFFFD\uFFFD", false},
        {"UTF-8", "a\xff\xfe" "b", "a\uFFFD\uFFFD" "b", false},
        {"UTF-8", "\xe4\xb8 ", "\uFFFD ", false},
        // bytes the standard maps where ICU's tables do not
        {"GBK", "\x80", "€", true},
        {"Shift_JIS", "\x80", "\u0080", true},
        {"windows-1252", "\x81\x8d\x9d", "\u0081\u008d\u009d", true},
        // four-byte sequences of the gb18030 decoder, which GBK shares
        {"GBK", "\x81\x30\x81\x30", "\u0080", true},
        {"GBK", "\x94\x39\xfc\x36", "😀", true},
        // no byte-order mark is detected or removed
        {"UTF-16LE", "\xff\xfe" "A\0"s, "\uFEFF" "A", true},
        {"UTF-16BE", "\xfe\xff", "\uFEFF", true},
        {"UTF-8", "\xef\xbb\xbf" "a", "\uFEFF" "a", true},
        // a stateful set starts every name in its initial state
        {"ISO-2022-JP", "\x1b$B$\"\x1b(B" "a", "あa", true},
    };
    for (const auto& c : cases) {
        CharsetDecoder decoder(encoding(c.label));
        const DecodedName decoded = decoder.decode(c.bytes);
        EXPECT_EQ(decoded.text, c.text) << c.label << " " << c.text;
        EXPECT_EQ(decoded.clean, c.clean) << c.label << " " << c.text;
    }
}

// Whatever bytes an archive holds, every set gives well-formed UTF-8 text: names are later
// compared, joined into paths and shown, and must never carry a broken sequence.
TEST(CharsetDecoder, AnyBytesGiveValidUtf8) {
    std::vector<std::string> inputs;
    for (std::uint32_t seed = 1; seed <= 60; ++seed) inputs.push_back(test::pseudo_random(1 + seed % 23, seed));
    inputs.push_back(std::string(1, '\0'));
    inputs.push_back("\x1b$B");      // an escape sequence cut short
    inputs.push_back("\x81\x30\x81");  // a four-byte sequence cut short
    inputs.push_back("\xd8\x00");     // a lone surrogate half in UTF-16BE
    std::vector<NameEncoding> encodings = {NameEncoding::utf8(), NameEncoding::ibm437()};
    for (const std::string_view name : known_charsets()) encodings.push_back(encoding(name));
    for (const auto& enc : encodings) {
        CharsetDecoder decoder(enc);
        for (const auto& input : inputs) {
            const DecodedName decoded = decoder.decode(input);
            EXPECT_TRUE(is_valid_utf8(decoded.text)) << encoding_label(enc);
        }
    }
}

TEST(CharsetDecoder, StatefulSetIsResetBetweenNames) {
    CharsetDecoder decoder(encoding("iso-2022-jp"));
    // the first name ends in the two-byte state without switching back
    EXPECT_EQ(decoder.decode("\x1b$B$\"").text, "あ");
    EXPECT_EQ(decoder.decode("$\"").text, "$\"");
}

TEST(CharsetDecoder, UnknownSetStillGivesText) {
    CharsetDecoder decoder(NameEncoding::other("no-such-set"));
    const DecodedName decoded = decoder.decode("caf\xc3\xa9\xff");
    EXPECT_EQ(decoded.text, "café\uFFFD");
    EXPECT_FALSE(decoded.clean);
}

}  // namespace
}  // namespace ravelbox
