#include <gtest/gtest.h>

#include "names/name_encoding.h"
#include "ravelbox/open.h"

namespace ravelbox {
namespace {

TEST(EntryNameFromBytes, AsciiIsTextEverythingElseRaw) {
    EXPECT_EQ(entry_name_from_bytes("docs/a.txt"), EntryName::utf8("docs/a.txt"));
    EXPECT_EQ(entry_name_from_bytes(""), EntryName::utf8(""));
    // valid UTF-8 is still raw: the listing's encoding decides how it is read
    EXPECT_EQ(entry_name_from_bytes("caf\xc3\xa9"), EntryName::raw("caf\xc3\xa9"));
    EXPECT_EQ(entry_name_from_bytes("\x82"), EntryName::raw("\x82"));
    // after a text prefix: all text when the bytes are ASCII, else the prefix kept beside them
    EXPECT_EQ(entry_name_from_bytes("\xc3\x9c/", "a.txt"), EntryName::utf8("\xc3\x9c/a.txt"));
    const EntryName mixed = entry_name_from_bytes("\xc3\x9c/", "\x95\x5c");
    EXPECT_EQ(mixed.kind, EntryName::Kind::Raw);
    EXPECT_EQ(mixed.bytes, "\x95\x5c");
    EXPECT_EQ(mixed.text_prefix, "\xc3\x9c/");
}

TEST(DecodeEntryName, GivenAndAutomaticEncodings) {
    const struct {
        const char* name;
        EntryName entry;
        NameEncoding encoding;
        bool given;
        std::string expected;
    } cases[] = {
        {"text names are never decoded", EntryName::utf8("caf\xc3\xa9"), NameEncoding::ibm437(), true, "café"},
        // a given code page 437 reads even valid UTF-8 byte by byte
        {"given IBM437 over valid UTF-8", EntryName::raw("caf\xc3\xa9"), NameEncoding::ibm437(), true, "caf├⌐"},
        {"given IBM437", EntryName::raw("Caf\x82 \x9c" "5.txt"), NameEncoding::ibm437(), true, "Café £5.txt"},
        {"given GBK over valid UTF-8", EntryName::raw("\xe4\xb8\xad"), NameEncoding::other("GBK"), true, "涓\uFFFD"},
        // chosen automatically, a name that is valid UTF-8 stays UTF-8
        {"automatic keeps UTF-8", EntryName::raw("caf\xc3\xa9"), NameEncoding::other("GBK"), false, "café"},
        {"automatic decodes the rest", EntryName::raw("\xd6\xd0\xce\xc4"), NameEncoding::other("GBK"), false, "中文"},
        {"UTF-8 with a fault", EntryName::raw("a\xff" "b"), NameEncoding::utf8(), false, "a\uFFFD" "b"},
        {"given UTF-8 with a fault", EntryName::raw("a\xc3"), NameEncoding::utf8(), true, "a\uFFFD"},
        // a text prefix is never decoded, only the bytes after it
        {"prefix, given Shift_JIS", entry_name_from_bytes("\xc3\x9c/", "\x95\x5c"), NameEncoding::other("Shift_JIS"),
         true, "Ü/表"},
        {"prefix, given IBM437", entry_name_from_bytes("\xc3\x9c/", "\x95\x5c"), NameEncoding::ibm437(), true, "Ü/ò\\"},
        {"prefix, automatic keeps UTF-8", entry_name_from_bytes("\xc3\x9c/", "caf\xc3\xa9"), NameEncoding::other("GBK"),
         false, "Ü/café"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode_entry_name(c.entry, c.encoding, c.given), c.expected) << c.name;
    }
}

TEST(CleanEntryPath, SlashesAndBackslashes) {
    const struct {
        std::string decoded;
        bool backslashes;
        std::string expected;
    } cases[] = {
        {"dir/file.txt", false, "dir/file.txt"},
        {"dir/", false, "dir"},
        {"dir///", false, "dir"},
        {"/abs/path/", false, "abs/path"},
        {"///", false, ""},
        {"", false, ""},
        // "." and "..", doubled separators: left to the extraction
        {"a//b/../c/.", false, "a//b/../c/."},
        {"DOS\\DIR\\FILE.TXT", true, "DOS/DIR/FILE.TXT"},
        {"\\ROOT\\", true, "ROOT"},
        {"not\\a\\separator", false, "not\\a\\separator"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_entry_path(c.decoded, c.backslashes), c.expected) << c.decoded;
    }
}

}  // namespace
}  // namespace ravelbox
