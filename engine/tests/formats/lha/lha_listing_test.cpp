/*
 * Checks the listing and decoding of LHA archives in two ways: real archives against what bsdtar
 * and the lha tool say about them, and hand-made headers against exact names, sizes, times and
 * failure texts. Listings go through list, which runs list_lha with fresh progress. Data goes
 * through a reader from open_lha, which starts on the first entry: decode_all takes each file's
 * data and then asks for the next header, while read_first stops after one entry. Expected times
 * depend on the process time zone, which the fixture sets before each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "formats/lha/lha_reader.h"
#include "formats/lha/lha_craft.h"
#include "support/test_support.h"
#include "support/tool_listing.h"

namespace ravelbox {
namespace {

using test::run_ok;
using test::shell_quote;
using test::source_of;
using test::TempDir;

namespace fs = std::filesystem;

// MS-DOS times are local: the tests read them, and run the tools, in UTC.
class Lha : public ::testing::Test {
protected:
    // tzset makes the C library take up the changed variable. Running before each test, this also
    // undoes the Berlin zone that ExtensionHeadersMakeTheEntry leaves behind.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};

Result<RawListing> list(const fs::path& path) {
    JobProgress progress;
    return list_lha(source_of(path), progress);
}

// Listed names keep their stored separators, while the tools' names and the paths on disk use "/".
std::string slashes(std::string name) {
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}

// Every file's decoded data, by the stored path, read through the reader's data step.
std::vector<std::pair<std::string, std::string>> decode_all(const fs::path& path) {
    std::vector<std::pair<std::string, std::string>> out;
    JobProgress progress;
    auto reader = open_lha(source_of(path), progress);
    EXPECT_TRUE(reader);
    // ASSERT macros need a function that returns void, so the failure is recorded with EXPECT and
    // the function returns by hand.
    if (!reader) return out;
    for (;;) {
        const LhaHeader& h = reader->header();
        // The top four mode bits give the file type: a symbolic link's 0120777 is 0xA1FF and masks
        // to 0xA000, a regular file's 0100640 is 0x81A0 and masks to 0x8000. Directories and links
        // are left out of the result.
        if (!h.is_directory() && !(h.unix_mode && (*h.unix_mode & 0xF000) == 0xA000)) {
            auto data = reader->open_data();
            EXPECT_TRUE(data) << h.path;
            std::vector<std::byte> bytes;
            if (data) {
                auto r = (*data)->read_to_end(bytes);
                EXPECT_TRUE(r) << h.path << ": " << (r ? "" : r.error().text());
            }
            out.emplace_back(slashes(h.path), std::string(as_chars(bytes)));
        }
        auto more = reader->next_header();
        EXPECT_TRUE(more);
        if (!more || !*more) return out;
    }
}

TEST_F(Lha, FixturesMatchBsdtar) {
    const fs::path dir = test::fixtures() / "lha";
    for (const char* name : {"lha_header0.lzh", "lha_header1.lzh", "lha_header2.lzh", "lha_header3.lzh",
                             "lha_lh0.lzh", "lha_lh6.lzh", "lha_lh7.lzh", "lha_withjunk.lzh", "lha_bugfix_0.lzh"}) {
        SCOPED_TRACE(name);
        const fs::path archive = dir / name;
        auto listing = list(archive);
        ASSERT_TRUE(listing) << error_message(listing.error());
        EXPECT_FALSE(listing->damaged);
        const auto tool = test::parse_tool_listing(run_ok("TZ=UTC bsdtar -tvf " + shell_quote(archive.string())));
        // Fatal, because the loop below uses one index for both lists.
        ASSERT_EQ(listing->entries.size(), tool.size());
        for (std::size_t i = 0; i < tool.size(); ++i) {
            const RawEntry& e = listing->entries[i];
            const test::ToolEntry& t = tool[i];
            SCOPED_TRACE(t.name);
            EXPECT_TRUE(e.backslashes);
            EXPECT_FALSE(e.link_target);
            switch (t.type) {
                case 'd':
                    EXPECT_EQ(e.kind, EntryKind::Dir);
                    EXPECT_EQ(slashes(e.name.bytes), t.name);
                    break;
                case 'l':
                    // Links are special files here; the stored name keeps "|target".
                    EXPECT_EQ(e.kind, EntryKind::Other);
                    EXPECT_EQ(slashes(e.name.bytes), t.name + "|" + *t.target);
                    break;
                default:
                    EXPECT_EQ(e.kind, EntryKind::File);
                    EXPECT_EQ(slashes(e.name.bytes), t.name);
                    EXPECT_EQ(e.size, t.size);
            }
            if (e.mode) {
                EXPECT_EQ(test::perms_letters(*e.mode), t.perms);
            }
            ASSERT_TRUE(e.mtime);
            EXPECT_EQ(test::tool_day(*e.mtime), t.date);
        }
        for (const auto& [path, data] : decode_all(archive)) {
            SCOPED_TRACE(path);
            EXPECT_EQ(data, run_ok("bsdtar -xOf " + shell_quote(archive.string()) + " " + shell_quote(path)));
        }
    }
}

// `lha v` in UTC: "[generic]  42207  108894  38.7% -lh5- 909e Sep 13  2020 sub/seq.txt".
struct LhaLine {
    std::uint64_t packed = 0, size = 0;
    std::string method, crc, name;
};
std::vector<LhaLine> lha_v(const fs::path& archive) {
    std::istringstream lines(run_ok("TZ=UTC lha v " + shell_quote(archive.string())));
    std::vector<LhaLine> out;
    std::string line;
    while (std::getline(lines, line)) {
        // Passes over the column titles, rules and totals. An entry whose first column is not a
        // bracketed system name would be dropped too, and the count check in the test would then
        // fail.
        if (!line.starts_with("[")) continue;
        std::istringstream f(line);
        LhaLine l;
        std::string system, ratio, mon, day, year;
        f >> system >> l.packed >> l.size >> ratio >> l.method >> l.crc >> mon >> day >> year;
        // Drops the one space after the year; getline then takes the rest of the line, so a name
        // with spaces stays whole. In the example above, packed is 42207, size 108894 and name
        // "sub/seq.txt".
        f.get();
        std::getline(f, l.name);
        out.push_back(l);
    }
    return out;
}

TEST_F(Lha, ArchivesOfTheLhaToolMatchItsListingAndTheOriginals) {
    TempDir dir;
    test::write_file(dir / "src/rand.bin", test::pseudo_random(50000, 7));
    test::write_file(dir / "src/sub/seq.txt", test::pseudo_random(120000, 8, true));
    test::write_file(dir / "src/sub/deeper/x", "hi\n");
    test::write_file(dir / "src/empty", "");
    // Has to follow all the writes, since creating a file changes its directory's time. The second
    // is even because MS-DOS times count in steps of two seconds; an odd one could not come back
    // exactly from levels 0 and 1.
    run_ok("touch -d @1600000000 rand.bin sub/seq.txt sub/deeper/x empty sub sub/deeper", dir / "src");
    // Header levels 0, 1 and 2; methods lh5 (the default), lh6, lh7 and stored.
    for (const std::string command : {"a0", "a1", "a2", "ao6", "ao7", "az"}) {
        SCOPED_TRACE(command);
        const fs::path archive = dir / (command + ".lzh");
        run_ok("TZ=UTC lha " + command + " " + shell_quote(archive.string()) + " rand.bin sub empty >/dev/null",
               dir / "src");
        auto listing = list(archive);
        ASSERT_TRUE(listing) << error_message(listing.error());
        EXPECT_FALSE(listing->damaged);
        const auto tool = lha_v(archive);
        // Four files and the two directories, sub and sub/deeper.
        ASSERT_EQ(tool.size(), 6u);
        ASSERT_EQ(listing->entries.size(), tool.size());
        for (std::size_t i = 0; i < tool.size(); ++i) {
            const RawEntry& e = listing->entries[i];
            SCOPED_TRACE(tool[i].name);
            EXPECT_EQ(slashes(e.name.bytes), tool[i].name);
            EXPECT_EQ(e.kind, tool[i].method == "-lhd-" ? EntryKind::Dir : EntryKind::File);
            EXPECT_EQ(e.size, tool[i].size);
            EXPECT_EQ(e.packed_size, tool[i].packed);
            EXPECT_EQ(e.mtime, 1600000000);
        }
        for (const auto& [path, data] : decode_all(archive)) {
            SCOPED_TRACE(path);
            // lha ran inside src, so the stored paths are relative to it and lead straight to the
            // originals.
            EXPECT_EQ(data, test::read_file(dir / "src" / path));
        }
    }
}

TEST_F(Lha, DamagedFixtures) {
    const fs::path dir = test::fixtures() / "lha";
    {
        // Three archives one after the other, the last with a header that claims far more than
        // the file holds.
        auto listing = list(dir / "lha_oversize_header.lzh");
        ASSERT_TRUE(listing);
        // The entries read before the bad header are kept, and the failure becomes the damage
        // note.
        EXPECT_EQ(listing->entries.size(), 18u);
        EXPECT_EQ(listing->damaged, "while parsing LHA header: memory allocation failed");
    }
    {
        // A symbolic link whose name carries no target, then an old level 0 header without CRC.
        auto listing = list(dir / "lha_symlink_missing_target.lzh");
        ASSERT_TRUE(listing);
        ASSERT_EQ(listing->entries.size(), 2u);
        EXPECT_EQ(listing->entries[0].kind, EntryKind::Other);
        EXPECT_EQ(listing->entries[0].name, EntryName::utf8("bad_symlink"));
        EXPECT_EQ(listing->entries[1].kind, EntryKind::File);
        EXPECT_EQ(listing->entries[1].size, 11u);
        EXPECT_FALSE(listing->entries[1].mtime);  // an MS-DOS time of 0 is no date
        const auto data = decode_all(dir / "lha_symlink_missing_target.lzh");
        // decode_all leaves out the link, so only the second entry has data here.
        ASSERT_EQ(data.size(), 1u);
        EXPECT_EQ(data[0].second, "hello world");
    }
}

TEST_F(Lha, HeaderFailures) {
    const std::string good = test::lha_level2("-lh0-", "abc", 3, test::crc16_of("abc"), {{0x01, "a.txt"}});
    // Changes one byte of the 39-byte header and leaves its CRC as it was. Offset 0 is the low
    // byte of the header size, 20 the level, 24 the low byte of the first extension's size, 27 and
    // 28 the header CRC, and 31 the type byte of the name extension. Except for the change at 31,
    // the expected texts need the reader to find the fault before it compares the CRC.
    auto with = [&](std::size_t at, char value) {
        std::string s = good;
        s[at] = value;
        return s;
    };
    std::string bad_sum = test::lha_level0("x", "1", 0);
    // Byte 1 holds the sum of the bytes after it, modulo 256, so one more is wrong for any sum,
    // even where 0xFF wraps to 0.
    bad_sum[1] = static_cast<char>(bad_sum[1] + 1);
    std::string level3 = good;
    // The first two bytes still hold the level 2 header size, 39, where a level 3 header has its
    // word size, 4.
    level3[20] = 3;
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    // lha_level2 puts a CRC extension in front by itself, so the extra 0x00 one is the second.
    // Extension 0x42 carries two 64-bit sizes, 16 bytes, and gets only 8 here. A changed size of
    // 90 runs past the 39-byte header, and a header size of 20 is below the 26 bytes of the fixed
    // part.
    const Case cases[] = {
        {"empty archive", "", "header not found"},
        {"end marker only", std::string(1, '\0'), "header not found"},
        {"unknown level", with(20, 4), "unknown header level"},
        {"level 3 signature", level3, "level 3 signature mismatch"},
        {"level 0 sum", bad_sum, "wrapping checksum mismatch"},
        {"level 2 header CRC", with(31, 'b'), "CRC-16 checksum mismatch"},
        {"duplicate CRC", test::lha_level2("-lh0-", "", 0, 0, {{0x00, "zz"}}), "duplicate CRC-16 header found"},
        {"64-bit sizes too short", test::lha_level2("-lh0-", "", 0, 0, {{0x42, "12345678"}}),
         "long size validation failed"},
        {"extension runs past the header", with(24, 90), "not enough bytes in the extended header"},
        {"level 2 size too small", with(0, 20), "size validation failed"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(dir / "bad.lzh", c.bytes);
        auto first = list(dir / "bad.lzh");
        ASSERT_FALSE(first);
        EXPECT_EQ(first.error().kind(), EngineError::Kind::Corrupt);
        EXPECT_EQ(error_message(first.error()), "archive is damaged: while parsing LHA header: " + c.text);
        // After a good first entry the same failure is the listing's damage note.
        if (c.bytes.empty() || c.bytes == std::string(1, '\0')) continue;
        // The two cases skipped above are ordinary ends once an entry has been read, so they leave
        // no failure to compare.
        test::write_file(dir / "bad.lzh", good + c.bytes);
        auto later = list(dir / "bad.lzh");
        ASSERT_TRUE(later);
        EXPECT_EQ(later->entries.size(), 1u);
        EXPECT_EQ(later->damaged, "while parsing LHA header: " + c.text);
    }
}

TEST_F(Lha, ExtensionHeadersMakeTheEntry) {
    TempDir dir;
    std::string big_sizes;
    // Two 64-bit little-endian sizes, each written as its low half, 3, and its high half, 0.
    test::put_le32(big_sizes, 3);
    test::put_le32(big_sizes, 0);
    test::put_le32(big_sizes, 3);
    test::put_le32(big_sizes, 0);
    std::string mode, time;
    test::put_le16(mode, 0100640);
    test::put_le32(time, 1234567890);
    // The 32-bit original size says 99 for three bytes of data, so a listed size of 3 must come
    // from extension 0x42. 0xFF separates the directories in extension 0x02. The second entry's
    // directory lacks the last separator, and its listed name still ends in "/". A hex escape
    // takes in every hex digit after it, so a directory name starting with a to f would need a
    // split literal.
    const std::string bytes =
        test::lha_level2("-lh0-", "abc", 99, test::crc16_of("abc"),
                          {{0x02, "top\xffin\xff"}, {0x01, "f.txt"}, {0x42, big_sizes}, {0x50, mode}, {0x54, time}}) +
        test::lha_level2("-lhd-", "", 0, 0, {{0x02, "top\xffnested"}}) +
        test::lha_level0("dos\\name.txt", "xyz", test::dos_time(2021, 3, 28, 2, 30, 0)) + std::string(1, '\0');
    test::write_file(dir / "ext.lzh", bytes);
    auto listing = list(dir / "ext.lzh");
    ASSERT_TRUE(listing) << error_message(listing.error());
    ASSERT_EQ(listing->entries.size(), 3u);
    const RawEntry& f = listing->entries[0];
    EXPECT_EQ(f.name, EntryName::utf8("top/in/f.txt"));
    EXPECT_EQ(f.size, 3u);  // the 64-bit sizes win over the 32-bit fields
    EXPECT_EQ(f.packed_size, 3u);
    EXPECT_EQ(f.mode, 0100640u);
    EXPECT_EQ(f.mtime, 1234567890);  // the Unix time extension
    EXPECT_EQ(f.kind, EntryKind::File);
    const RawEntry& d = listing->entries[1];
    EXPECT_EQ(d.name, EntryName::utf8("top/nested/"));
    EXPECT_EQ(d.kind, EntryKind::Dir);
    // The header's own time, from the default argument of lha_level2, as this entry has no time
    // extension.
    EXPECT_EQ(d.mtime, 1600000000);
    const RawEntry& dos = listing->entries[2];
    EXPECT_EQ(dos.name, EntryName::utf8("dos\\name.txt"));
    EXPECT_TRUE(dos.backslashes);
    EXPECT_EQ(dos.mtime, 1616898600);  // 2021-03-28 02:30:00 read in UTC
    EXPECT_FALSE(dos.mode);

    // The same local time does not exist where the clock moved on at 02:00 that night.
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    auto berlin = list(dir / "ext.lzh");
    ASSERT_TRUE(berlin);
    EXPECT_FALSE(berlin->entries[2].mtime);
}

// Reads the first entry's data; the text of the failure, or the data.
std::string read_first(const std::string& bytes) {
    TempDir dir;
    test::write_file(dir / "t.lzh", bytes);
    JobProgress progress;
    auto reader = open_lha(source_of(dir / "t.lzh"), progress);
    if (!reader) return "open: " + error_message(reader.error());
    auto data = reader->open_data();
    if (!data) return "data: " + data.error().text();
    std::vector<std::byte> out;
    // A caller that stops at the entry's size still sees a checksum failure.
    std::vector<std::byte> buf(static_cast<std::size_t>(reader->header().original_size));
    // Asks for exactly the entry's size, so the "read:" result for a wrong CRC shows that the
    // check comes with the last byte, not on a later read. The prefixes tell which step failed.
    if (auto r = (*data)->read_exact(buf); !r) return "read: " + r.error().text();
    if (auto r = (*data)->read_to_end(out); !r) return "end: " + r.error().text();
    return std::string(as_chars(buf));
}

TEST_F(Lha, DataChecks) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string result;
    };
    // The cut at 37 keeps the 35-byte header, 26 fixed bytes, 5 for the CRC extension and 4 for
    // the name, and then 2 of the 5 data bytes. The last case holds 5 bytes but claims 9, and must
    // report the size rather than the CRC of 0, which is wrong as well.
    const Case cases[] = {
        {"stored data", test::lha_level2("-lh0-", "hello", 5, test::crc16_of("hello"), {{0x01, "h"}}), "hello"},
        {"wrong CRC", test::lha_level2("-lh0-", "hello", 5, 0x1234, {{0x01, "h"}}), "read: checksum mismatch"},
        {"unknown method", test::lha_level2("-xyz-", "hello", 5, 0, {{0x01, "h"}}),
         "data: while decompressing: unsupported compression method"},
        {"data cut short", test::lha_level2("-lh0-", "hello", 5, 0, {{0x01, "h"}}).substr(0, 37),
         "read: unexpected end of archive"},
        {"decodes shorter than its size", test::lha_level2("-lh0-", "hello", 9, 0, {{0x01, "h"}}),
         "read: while decompressing: the data decodes shorter than the entry's size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(read_first(c.bytes), c.result);
    }
}

TEST_F(Lha, CancelAndMissingSource) {
    TempDir dir;
    test::write_file(dir / "t.lzh", test::lha_level0("a", "1", 0) + test::lha_level0("b", "2", 0));
    JobProgress progress;
    // Set before the call, so the listing must fail as cancelled instead of returning the two good
    // entries.
    progress.cancel = true;
    auto cancelled = list_lha(source_of(dir / "t.lzh"), progress);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), EngineError::Kind::Cancelled);

    ArchiveSource missing;
    missing.path = dir / "none.lzh";
    missing.volumes = {missing.path};
    // The first progress is still cancelled and could hide the I/O failure expected here.
    JobProgress fresh;
    auto io = list_lha(missing, fresh);
    ASSERT_FALSE(io);
    EXPECT_EQ(io.error().kind(), EngineError::Kind::Io);
}

}  // namespace
}  // namespace ravelbox
