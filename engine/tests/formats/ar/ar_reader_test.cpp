/*
 * Checks the ar reader from two sides. Archives assembled in memory by member() reach name forms,
 * damage and odd number fields with exact bytes; archives made by dpkg-deb, ar and bsdtar are read
 * from disk and compared with what ar prints about them. In-memory cases go through
 * read_bytes_ok(), where damage is a value in ArArchive beside the members read before it, not a
 * failed result. The disk cases go through expect_matches_ar(), which needs those command line
 * tools. The listing tests then check how list_ar() reports the same damage.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

#include "formats/ar/ar_reader.h"
#include "support/test_support.h"
#include "support/tool_listing.h"
#include "common/source.h"

namespace ravelbox {
namespace {

using test::run_ok;
using test::TempDir;

// One member header: fields padded with spaces to their widths.
std::string member(std::string name, std::string size, std::string data, std::string mtime = "1600000000",
                   std::string mode = "100644") {
    // resize() also cuts a string longer than its field, so an overlong name loses its end instead
    // of shifting the fields after it.
    auto pad = [](std::string s, std::size_t width) {
        s.resize(width, ' ');
        return s;
    };
    // The widths add up to 58 and the terminator makes 60, so a header has an even length and the
    // padding below depends on the data alone.
    std::string out = pad(std::move(name), 16) + pad(std::move(mtime), 12) + pad("0", 6) + pad("0", 6) +
                      pad(std::move(mode), 8) + pad(std::move(size), 10) + "`\n" + data;
    // Members start at even offsets. For "abc" that is 60 + 3 + 1 = 64 bytes; the size field still
    // says 3.
    if (out.size() % 2 != 0) out += '\n';
    return out;
}
std::string member(std::string name, std::string data) {
    // Taken before the call, because data is moved there and the order in which arguments are
    // evaluated is not fixed.
    const std::string size = std::to_string(data.size());
    return member(std::move(name), size, std::move(data));
}

// Damage does not fail this helper, only an error from read_ar() does. An empty archive then goes
// back to the caller, so its own checks fail too and nothing dereferences a missing result.
ArArchive read_bytes_ok(const std::string& bytes) {
    auto source = make_memory_source(std::vector<std::byte>(as_bytes(bytes).begin(), as_bytes(bytes).end()));
    JobProgress progress;
    auto result = read_ar(*source, progress);
    EXPECT_TRUE(result) << (result ? "" : error_message(result.error()));
    return result ? std::move(*result) : ArArchive{};
}

std::vector<std::string> names_of(const ArArchive& archive) {
    std::vector<std::string> out;
    for (const auto& m : archive.members) out.push_back(m.entry.name.bytes);
    return out;
}

TEST(ArReader, NameFormsAndSkippedMembers) {
    // The first entry takes 16 characters plus "/\n", 18 bytes, which is why "/18" below refers to
    // the second name. References are byte offsets into the table, not entry numbers.
    const std::string gnu_table = "long_file_name.o/\nsecond_long_name.o/\n";
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> names;
        std::optional<std::string> damaged;
    };
    // A row with damage still names the members before it. The table in the row with "/25" is 20
    // bytes long, so the reference lies past its end. In "bad terminator" the size field is blank
    // as well, yet the header is what gets reported: the terminator is checked before the size.
    // Skipped members must still have their data passed over, or the member after them would not
    // be found.
    const Case cases[] = {
        {"only the global header", "", {}, std::nullopt},
        {"GNU trailing slash cut", member("foo.o/", "abc"), {"foo.o"}, std::nullopt},
        {"symbol tables skipped",
         member("/", "syms") + member("/SYM64/", "syms64") + member("__.SYMDEF SORTED", "x") + member("a", "1"),
         {"a"},
         std::nullopt},
        {"GNU name table", member("//", gnu_table) + member("/0", "x") + member("/18", "yy"),
         {"long_file_name.o", "second_long_name.o"},
         std::nullopt},
        {"reference past the table keeps earlier members",
         member("a.o/", "1") + member("//", "0123456789012345678\n") + member("/25", "z"),
         {"a.o"},
         "bad name reference"},
        {"reference /0 without a table is skipped", member("/0", "x") + member("b", "2"), {"b"}, std::nullopt},
        {"size with leading spaces is damage", member("a", "1") + member("b", "  12", "123456789012"),
         {"a"},
         "bad member size"},
        {"size with trailing spaces", member("c", "12  ", "123456789012"), {"c"}, std::nullopt},
        {"bad terminator", member("a", "1") + std::string(58, ' ') + "xx", {"a"}, "bad member header"},
        {"truncated last member", member("a", "1") + member("b", "100", "short"), {"a"}, "unexpected end of archive"},
        {"cut inside a header", member("a", "1") + "b   ", {"a"}, "unexpected end of archive"},
        {"name table too big", member("a", "1") + member("//", std::string(16 * 1024 * 1024 + 1, '\n')),
         {"a"},
         "name table too big"},
        {"BSD name longer than the member", member("a", "1") + member("#1/20", "x"), {"a"}, "bad name length"},
        {"BSD name of length 0 skipped", member("#1/0", "abc") + member("d", "1"), {"d"}, std::nullopt},
        {"BSD name all zeros skipped", member("#1/4", std::string(4, '\0') + "xx") + member("e", "1"),
         {"e"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ArArchive archive = read_bytes_ok("!<arch>\n" + c.body);
        EXPECT_EQ(names_of(archive), c.names);
        EXPECT_EQ(archive.damaged, c.damaged);
    }
}

TEST(ArReader, BsdLongNameMovesTheDataPlace) {
    // With "#1/20" the name fills the first 20 bytes of the member's data, zero padded: 16
    // characters and 4 zeros. The size field counts them too and says 100, which leaves 80 for the
    // file.
    const std::string data = "long_file_name.o" + std::string(4, '\0') + std::string(80, 'd');
    const ArArchive archive = read_bytes_ok("!<arch>\n" + member("odd", "abc") + member("#1/20", data));
    ASSERT_EQ(archive.members.size(), 2u);
    // "abc" is odd in size: one padding byte, so the second header is at 8 + 60 + 4.
    const ArMember& m = archive.members[1];
    EXPECT_EQ(m.entry.name, EntryName::utf8("long_file_name.o"));
    // The sum is 8 for the global header, 64 for the first member, 60 for this header and 20 for
    // the name: 152.
    EXPECT_EQ(m.data_offset, 8u + 64 + 60 + 20);
    EXPECT_EQ(m.data_size, 80u);
    EXPECT_EQ(m.entry.size, 80u);
    EXPECT_EQ(m.entry.packed_size, 80u);
}

TEST(ArReader, TimeAndModeFields) {
    struct Case {
        std::string mtime, mode;
        std::optional<std::int64_t> want_mtime;
        std::optional<std::uint32_t> want_mode;
    };
    // A field that does not parse leaves its value empty and the member stays listed, unlike a bad
    // size, which ends the reading. Mode digits are octal, so "100755" becomes 0100755; a leading
    // plus is accepted, a minus or a leading space is not.
    const Case cases[] = {
        {"-1", "100644", std::nullopt, 0100644},
        {"1600000000", "100755", 1600000000, 0100755},
        {"1x", "9", std::nullopt, std::nullopt},  // 9 is no octal digit
        {"+12", "+755", 12, 0755},
        {" 5", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mtime + " " + c.mode);
        const ArArchive archive = read_bytes_ok("!<arch>\n" + member("f", "1", "x", c.mtime, c.mode));
        ASSERT_EQ(archive.members.size(), 1u);
        EXPECT_EQ(archive.members[0].entry.mtime, c.want_mtime);
        EXPECT_EQ(archive.members[0].entry.mode, c.want_mode);
    }
}

TEST(ArReader, NonAsciiNamesStayRaw) {
    // The bytes are valid UTF-8, and the name is still expected as raw: an ar header has no field
    // that tells the encoding.
    const ArArchive archive = read_bytes_ok("!<arch>\n" + member("caf\xc3\xa9.o/", "1"));
    ASSERT_EQ(archive.members.size(), 1u);
    EXPECT_EQ(archive.members[0].entry.name, EntryName::raw("caf\xc3\xa9.o"));
}

TEST(ArReader, ParseNumberField) {
    EXPECT_EQ(parse_number_field("12  ", 10), 12u);
    EXPECT_EQ(parse_number_field("  12", 10), std::nullopt);
    EXPECT_EQ(parse_number_field("+", 10), std::nullopt);
    EXPECT_EQ(parse_number_field("-1", 10), std::nullopt);
    // The largest 64-bit value must pass, and one more must give nothing instead of wrapping round
    // to 0.
    EXPECT_EQ(parse_number_field("18446744073709551615", 10), UINT64_MAX);
    EXPECT_EQ(parse_number_field("18446744073709551616", 10), std::nullopt);
    EXPECT_EQ(parse_number_field("777", 8), 0777u);
    EXPECT_EQ(parse_number_field("8", 8), std::nullopt);
}

TEST(ArReader, CancelledJobFails) {
    const std::string bytes = "!<arch>\n" + member("a", "1");
    auto source = make_memory_source(std::vector<std::byte>(as_bytes(bytes).begin(), as_bytes(bytes).end()));
    JobProgress progress;
    // Set before the call, so the reader has to notice it by itself. The result is an error, not
    // an archive with the members read so far.
    progress.cancel = true;
    auto result = read_ar(*source, progress);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), EngineError::Kind::Cancelled);
}

// --- against GNU ar and real archives ---

struct ToolMember {
    std::string perms, name;
    std::uint64_t size = 0, offset = 0;
    std::string date;
};

// `ar tvO` in UTC: "rw-r--r-- 0/0      6 Mar  4 05:06 2021 a.txt 0xa6".
std::vector<ToolMember> ar_tvO(const std::filesystem::path& archive) {
    std::istringstream lines(run_ok("TZ=UTC ar tvO " + test::shell_quote(archive.string())));
    std::vector<ToolMember> out;
    std::string line;
    while (std::getline(lines, line)) {
        // The name may hold spaces: it runs from after the year to the last " 0x".
        const std::size_t offset_at = line.rfind(" 0x");
        std::istringstream f(line.substr(0, offset_at));
        ToolMember m;
        // Extraction with >> skips runs of spaces, so "Mar  4" arrives as "Mar" and "4" and is
        // joined again with one space.
        std::string owner, mon, day, hm, year;
        f >> m.perms >> owner >> m.size >> mon >> day >> hm >> year;
        // Drops the single space after the year; getline then takes the rest, spaces included, as
        // the name.
        f.get();
        std::getline(f, m.name);
        m.date = mon + " " + day + " " + hm + " " + year;
        m.offset = std::stoull(line.substr(offset_at + 3), nullptr, 16);
        out.push_back(m);
    }
    return out;
}

// Gives the time in the form ar_tvO() builds, in UTC and without seconds: "Mar 04 05:06 2021"
// becomes "Mar 4 05:06 2021". Only the tens digit at index 4 is looked at, so "Mar 10" stays as it
// is.
std::string date_of(std::int64_t t) {
    const std::time_t tt = t;
    std::tm tm{};
    gmtime_r(&tt, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%b %d %H:%M %Y", &tm);
    std::string s = buf;
    // ar prints the day without a leading zero; the stream split above dropped the padding.
    if (s[4] == '0') s.erase(4, 1);
    return s;
}

// The ASSERT macros return from this function only; the calling test goes on, so the call stands
// last in each test. The expected count guards against both sides agreeing on an empty or short
// list.
void expect_matches_ar(const std::filesystem::path& path, std::size_t expected_count) {
    auto source = discover_volumes(path);
    ASSERT_TRUE(source);
    auto stream = open_source(*source);
    ASSERT_TRUE(stream);
    JobProgress progress;
    auto archive = read_ar(**stream, progress);
    ASSERT_TRUE(archive);
    EXPECT_FALSE(archive->damaged);
    const auto tool = ar_tvO(path);
    ASSERT_EQ(tool.size(), expected_count);
    ASSERT_EQ(archive->members.size(), tool.size());
    for (std::size_t i = 0; i < tool.size(); ++i) {
        const ArMember& m = archive->members[i];
        SCOPED_TRACE(tool[i].name);
        EXPECT_EQ(m.entry.name.bytes, tool[i].name);
        EXPECT_EQ(m.entry.kind, EntryKind::File);
        EXPECT_EQ(m.data_size, tool[i].size);
        EXPECT_EQ(m.entry.size, tool[i].size);
        EXPECT_EQ(m.data_offset, tool[i].offset);
        ASSERT_TRUE(m.entry.mode);
        EXPECT_EQ(test::perms_letters(*m.entry.mode), tool[i].perms);
        ASSERT_TRUE(m.entry.mtime);
        EXPECT_EQ(date_of(*m.entry.mtime), tool[i].date);
        // The data place holds the member's bytes, as ar itself prints them.
        auto data = open_ar_member(**stream, m);
        ASSERT_TRUE(data);
        std::vector<std::byte> got;
        ASSERT_TRUE((*data)->read_to_end(got));
        // ar p picks the member by its name, so the names within one test archive have to differ.
        const std::string want =
            run_ok("ar p " + test::shell_quote(path.string()) + " " + test::shell_quote(tool[i].name));
        EXPECT_EQ(as_chars(got), want);
    }
}

TEST(ArReader, DebianPackageMatchesAr) {
    TempDir dir;
    test::write_file(dir / "pkg/DEBIAN/control",
                     "Package: ravel-test\nVersion: 1.0\nArchitecture: all\nMaintainer: T <t@example.org>\n"
                     "Description: test\n");
    test::write_file(dir / "pkg/usr/share/doc/ravel-test/notes", test::pseudo_random(5000, 3, true));
    // A .deb is itself an ar archive of three members: the format version, the control tarball and
    // the data tarball. Hence the count of 3 below.
    run_ok("dpkg-deb --build pkg test.deb >/dev/null", dir.path());
    expect_matches_ar(dir / "test.deb", 3);
}

TEST(ArReader, GnuLongNamesMatchAr) {
    TempDir dir;
    test::write_file(dir / "a.txt", "hello\n");
    test::write_file(dir / "a_very_long_member_name_number_one.o", test::pseudo_random(333, 1));
    test::write_file(dir / "another_long_member_name_two.o", test::pseudo_random(70, 2));
    // The U modifier makes ar store real times and modes; in its deterministic mode they would be
    // fixed values, and the chmod and touch would test nothing. The 333-byte member is odd in
    // size, so the header after it follows a padding byte.
    run_ok("chmod 600 a.txt && touch -d '2021-03-04 05:06:07 UTC' a.txt && "
           "ar rcU lib.a a.txt a_very_long_member_name_number_one.o another_long_member_name_two.o",
           dir.path());
    expect_matches_ar(dir / "lib.a", 3);
}

TEST(ArReader, BsdLongNamesMatchAr) {
    TempDir dir;
    test::write_file(dir / "a.txt", "odd\n1");
    test::write_file(dir / "a_very_long_member_name_number_one.o", test::pseudo_random(333, 1));
    test::write_file(dir / "name with spaces.o", "xyz");
    // bsdtar writes the archive because GNU ar would put long names in a "//" table. The name with
    // spaces also exercises the name parsing in ar_tvO().
    run_ok("touch -d '2020-01-02 03:04:05 UTC' a.txt && "
           "bsdtar -cf bsd.a --format=arbsd a.txt a_very_long_member_name_number_one.o 'name with spaces.o'",
           dir.path());
    // The long names really are stored in the BSD way.
    ASSERT_NE(test::read_file(dir / "bsd.a").find("#1/36"), std::string::npos);
    expect_matches_ar(dir / "bsd.a", 3);
}

TEST(ArListing, DamageBeforeTheFirstMemberIsCorrupt) {
    TempDir dir;
    // The terminator is right, so the header is accepted and the size field of ten x characters is
    // the first thing to fail.
    test::write_file(dir / "bad.a", "!<arch>\n" + std::string(58, 'x') + "`\n");
    auto source = discover_volumes(dir / "bad.a");
    ASSERT_TRUE(source);
    JobProgress progress;
    auto listing = list_ar(*source, progress);
    ASSERT_FALSE(listing);
    EXPECT_EQ(listing.error().kind(), EngineError::Kind::Corrupt);
    EXPECT_EQ(error_message(listing.error()), "archive is damaged: bad member size");
}

TEST(ArListing, DamageAfterAMemberIsANote) {
    TempDir dir;
    // The header of b.o promises 100 bytes and only a few follow, so b.o is left out while a.o
    // stays. With at least one member read, the damage is passed on beside the entries instead of
    // failing the listing.
    test::write_file(dir / "cut.a", "!<arch>\n" + member("a.o/", "12") + member("b.o/", "100", "cut"));
    auto source = discover_volumes(dir / "cut.a");
    ASSERT_TRUE(source);
    JobProgress progress;
    auto listing = list_ar(*source, progress);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->entries.size(), 1u);
    EXPECT_EQ(listing->entries[0].name, EntryName::utf8("a.o"));
    EXPECT_EQ(listing->damaged, "unexpected end of archive");
}

// A member whose data ends before its size (the file shrank after it was listed) is a failure
// of the data read, never a complete file.
TEST(ArReader, MemberCutShortFailsToRead) {
    TempDir dir;
    const std::string body = "!<arch>\n" + member("a.o/", test::pseudo_random(1000, 4));
    test::write_file(dir / "lib.a", body);
    const ArArchive archive = read_bytes_ok(body);
    ASSERT_EQ(archive.members.size(), 1u);
    // The member was located in the full 1068 bytes; the file now has 768. Its data starts at 68,
    // so 700 of the 1000 bytes are left. Opening still works, and the read must report the gap.
    test::write_file(dir / "lib.a", body.substr(0, body.size() - 300));
    auto source = open_file_source(dir / "lib.a");
    ASSERT_TRUE(source);
    auto data = open_ar_member(**source, archive.members[0]);
    ASSERT_TRUE(data);
    std::vector<std::byte> got;
    auto r = (*data)->read_to_end(got);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), IoKind::UnexpectedEof);
    EXPECT_EQ(r.error().text(), "unexpected end of archive");
}

}  // namespace
}  // namespace ravelbox
