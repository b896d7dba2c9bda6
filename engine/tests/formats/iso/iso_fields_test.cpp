// The small parts of the disc image reader, on bytes built here: names, dates, directory records,
// the POSIX extensions and the order in which files are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/source.h"
#include "formats/iso/iso_extract.h"
#include "formats/iso/iso_record.h"
#include "formats/iso/rock_ridge.h"
#include "support/le_bytes.h"

namespace ravelbox {
namespace {

std::span<const std::byte> view(const std::string& s) { return as_bytes(s); }

TEST(IsoFields, CleanNameDropsVersionAndLoneDot) {
    const std::pair<const char*, const char*> cases[] = {
        {"README.TXT;1", "README.TXT"}, {"MAKEFILE.;1", "MAKEFILE"}, {"DIR.", "DIR"}, {"A;B", "A;B"},
        {".", "."},                     {"A.TXT;", "A.TXT"},         {"X;12", "X"},   {"..", "."},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(clean_iso_name(in), out) << in;
}

TEST(IsoFields, Ucs2NamesWithSurrogates) {
    const struct {
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {std::string("\0A\0b", 4), "Ab"},
        {std::string("\0A\0", 3), "A"},                                    // odd byte dropped
        {std::string("\x00\xe9\x6f\x22", 4), "\xc3\xa9\xe6\xbc\xa2"},      // é漢
        {std::string("\xd8\x3d\xde\x00", 4), "\xf0\x9f\x98\x80"},          // a pair: U+1F600
        {std::string("\xd8\x3d\x00\x41", 4), "\xef\xbf\xbd" "A"},          // lone high surrogate
        {std::string("\xde\x00", 2), "\xef\xbf\xbd"},                      // lone low surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(ucs2be_to_utf8(view(c.bytes)), c.utf8);
}

std::string short_stamp(int years, int month, int day, int hour, int minute, int second, int offset) {
    std::string s;
    for (const int v : {years, month, day, hour, minute, second, offset}) s += static_cast<char>(v);
    return s;
}

TEST(IsoFields, RecordDates) {
    const auto at = [](const std::string& s) { return iso_short_time(view(s).first<7>()); };
    // 2021-03-04 05:06:07 UTC
    EXPECT_EQ(at(short_stamp(121, 3, 4, 5, 6, 7, 0)), 1614834367);
    // Offset -8 quarter hours (0xF8): the local time is 2 hours behind, so UTC is 2 hours later.
    EXPECT_EQ(at(short_stamp(121, 3, 4, 5, 6, 7, 0xF8)), 1614834367 + 7200);
    EXPECT_EQ(at(short_stamp(121, 3, 4, 5, 6, 7, 4)), 1614834367 - 3600);
    EXPECT_EQ(at(short_stamp(70, 1, 1, 0, 0, 0, 0)), 0);
    EXPECT_EQ(at(short_stamp(0, 1, 1, 0, 0, 0, 0)), -2208988800);  // 1900
    EXPECT_EQ(at(short_stamp(124, 2, 29, 0, 0, 0, 0)), 1709164800);
    for (const auto& bad : {short_stamp(121, 0, 4, 5, 6, 7, 0), short_stamp(121, 3, 0, 5, 6, 7, 0),
                            short_stamp(121, 13, 4, 5, 6, 7, 0), short_stamp(121, 2, 30, 0, 0, 0, 0),
                            short_stamp(123, 2, 29, 0, 0, 0, 0), short_stamp(121, 3, 4, 24, 0, 0, 0),
                            short_stamp(121, 3, 4, 5, 60, 0, 0), short_stamp(121, 3, 4, 5, 6, 60, 0)})
        EXPECT_EQ(at(bad), std::nullopt);
}

TEST(IsoFields, LongFormDates) {
    const auto at = [](std::string digits, int offset) {
        digits += static_cast<char>(offset);
        return iso_long_time(view(digits).first<17>());
    };
    EXPECT_EQ(at("2021030405060700", 0), 1614834367);
    EXPECT_EQ(at("2021030405060799", 0xF8), 1614834367 + 7200);
    EXPECT_EQ(at("2021+3+405060700", 0), 1614834367);  // a field may begin with "+"
    EXPECT_EQ(at("0000000000000000", 0), std::nullopt);
    EXPECT_EQ(at("2021023005060700", 0), std::nullopt);
    EXPECT_EQ(at("2021 30405060700", 0), std::nullopt);
}

// A directory record with the given identifier and system use bytes.
std::string record(std::uint32_t block, std::uint32_t size, std::uint8_t flags, const std::string& name,
                   const std::string& system_use = {}) {
    std::string r(33, '\0');
    r[1] = 0;
    std::string le;
    test::put_le32(le, block);
    r.replace(2, 4, le);
    le.clear();
    test::put_le32(le, size);
    r.replace(10, 4, le);
    r.replace(18, 7, short_stamp(121, 3, 4, 5, 6, 7, 0));
    r[25] = static_cast<char>(flags);
    r[32] = static_cast<char>(name.size());
    r += name;
    if (name.size() % 2 == 0) r += '\0';
    r += system_use;
    r[0] = static_cast<char>(r.size());
    return r;
}

TEST(IsoFields, ParsesRecordsAndRefusesShortOnes) {
    const std::string r = record(20, 4096, 0x02, "DIR", "PX");
    const auto parsed = parse_iso_record(view(r));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->extent, 20u * 2048);
    EXPECT_EQ(parsed->size, 4096u);
    EXPECT_EQ(parsed->flags, 0x02);
    EXPECT_EQ(as_chars(parsed->name), "DIR");
    EXPECT_EQ(as_chars(parsed->system_use), "PX");
    EXPECT_EQ(parsed->mtime, 1614834367);
    // An even-length identifier has a fill byte before the system use bytes.
    EXPECT_EQ(as_chars(parse_iso_record(view(record(1, 0, 0, "AB", "XY")))->system_use), "XY");
    EXPECT_FALSE(parse_iso_record(view(r).first(33)));
    EXPECT_FALSE(parse_iso_record(view(r).first(35)));  // the identifier does not fit
    // The extended attribute record's length moves the data.
    std::string with_xa = record(20, 1, 0, "F");
    with_xa[1] = 3;
    EXPECT_EQ(parse_iso_record(view(with_xa))->extent, 23u * 2048);
    // The root of a descriptor: its record at byte 156.
    std::string descriptor(2048, '\0');
    descriptor.replace(156, 34, record(30, 2048, 0x02, std::string(1, '\0')));
    const auto root = iso_root_record(view(descriptor));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->extent, 30u * 2048);
    descriptor[156 + 32] = 5;  // an identifier longer than the record
    ASSERT_FALSE(iso_root_record(view(descriptor)));
    EXPECT_EQ(iso_root_record(view(descriptor)).error().text(), "bad root folder");
}

std::string susp(const std::string& sig, const std::string& data) {
    return sig + static_cast<char>(4 + data.size()) + '\1' + data;
}

std::string continuation(std::uint32_t block, std::uint32_t offset, std::uint32_t length) {
    std::string d;
    for (const std::uint32_t v : {block, offset, length}) {
        test::put_le32(d, v);
        for (int i = 3; i >= 0; --i) d += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return susp("CE", d);
}

RockRidge gather(const std::string& system_use, const std::string& image = std::string(4096, '\0'),
                 std::size_t skip = 0, std::uint64_t budget = 1 << 20) {
    auto source = make_memory_source(std::vector<std::byte>(as_bytes(image).begin(), as_bytes(image).end()));
    ContinuationBudget left{budget};
    return parse_rock_ridge(*source, view(system_use), skip, left);
}

TEST(IsoFields, SymbolicLinkComponents) {
    const auto sl = [](const std::string& components) { return susp("SL", std::string(1, '\0') + components); };
    const auto comp = [](int flags, const std::string& text) {
        return std::string(1, static_cast<char>(flags)) + static_cast<char>(text.size()) + text;
    };
    const struct {
        const char* what;
        std::string use;
        std::string target;
    } cases[] = {
        {"root, usr, lib", sl(comp(0x08, "") + comp(0, "usr") + comp(0, "lib")), "/usr/lib"},
        {"continued component", sl(comp(0x01, "a") + comp(0, "b")), "ab"},
        {"current and parent", sl(comp(0x02, "") + comp(0x04, "")), "./.."},
        {"continued across entries", sl(comp(0x01, "long")) + sl(comp(0, "name") + comp(0, "x")), "longname/x"},
        {"a component that does not fit", sl(comp(0, "a") + std::string("\0\x09" "bc", 4)), "a"},
        {"an entry too short for components", sl(""), ""},
    };
    for (const auto& c : cases) {
        const RockRidge rr = gather(c.use);
        ASSERT_TRUE(rr.link) << c.what;
        EXPECT_EQ(*rr.link, c.target) << c.what;
    }
}

TEST(IsoFields, NamesModesTimesAndMarks) {
    std::string px;
    test::put_le32(px, 0100640);
    px += std::string(4, '\0');
    std::string tf = "\x02" + short_stamp(121, 3, 4, 5, 6, 7, 0);
    const std::string use = susp("SP", "\xbe\xef\0") + susp("NM", std::string("\0Long", 5)) +
                            susp("NM", std::string("\1Name", 5)) + susp("NM", std::string("\2.", 2)) +
                            susp("PX", px) + susp("TF", tf) + susp("RE", "") + susp("CL", std::string("\x07\0\0\0\0\0\0\x07", 8));
    const RockRidge rr = gather(use);
    EXPECT_EQ(rr.name, "LongName");  // the CURRENT part is not a name
    EXPECT_EQ(rr.mode, 0100640u);
    EXPECT_EQ(rr.mtime, 1614834367);
    EXPECT_TRUE(rr.relocated);
    EXPECT_EQ(rr.child, 7u);

    // A creation stamp before the modification stamp, long form.
    const std::string tf_long = std::string("\x83") + "2000010100000000" + '\0' + "2021030405060700" + '\0';
    EXPECT_EQ(gather(susp("TF", tf_long)).mtime, 1614834367);
    // The skip length hides the first bytes; ST ends the area.
    EXPECT_FALSE(gather("XXXX" + susp("NM", std::string("\0a", 2)), std::string(4096, '\0'), 4 + 6).name);
    EXPECT_EQ(gather("XXXX" + susp("NM", std::string("\0a", 2)), std::string(4096, '\0'), 4).name, "a");
    EXPECT_FALSE(gather(susp("ST", "") + susp("NM", std::string("\0a", 2))).name);

    // A name longer than 4096 bytes marks the record as one to pass over.
    std::string many;
    for (int i = 0; i < 20; ++i) many += susp("NM", std::string(1, '\0') + std::string(250, 'n'));
    EXPECT_TRUE(gather(many).name_too_long);
}

TEST(IsoFields, ContinuationAreasAreFollowedAndBounded) {
    // Block 1 holds an area with a name part and a CE back to itself: a loop.
    std::string image(8192, '\0');
    const std::string area = susp("NM", std::string("\0x", 2)) + continuation(1, 0, 0);
    std::string looping = area;
    looping.replace(looping.size() - 28, 28, continuation(1, 0, static_cast<std::uint32_t>(area.size())));
    image.replace(2048, looping.size(), looping);
    const std::string use = continuation(1, 0, static_cast<std::uint32_t>(looping.size())) + susp("ST", "") +
                            susp("NM", std::string("\0never", 6));
    // A CE before ST is still followed; at most 8 continuation areas.
    const RockRidge rr = gather(use, image);
    EXPECT_EQ(rr.name, "xxxxxxxx");
    // The walk's budget: areas beyond it are absent.
    EXPECT_EQ(gather(use, image, 0, 3 * looping.size()).name, "xxx");
    // An area outside the image ends the parsing with what was gathered.
    EXPECT_EQ(gather(susp("NM", std::string("\0a", 2)) + continuation(99, 0, 100), image).name, "a");
}

TEST(IsoFields, FilesAreWrittenInExtentOrder) {
    // Listed A, B, C with first extents at 90000, 40000 and 40000: written B, C, A. A file without
    // extents comes first.
    for (const std::size_t padding : {std::size_t{0}, std::size_t{30}}) {
        std::vector<ArchiveEntry> entries(4 + padding);
        std::vector<std::vector<IsoExtent>> extents(entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            entries[i].index = i;
            entries[i].path = "e" + std::to_string(i);
            extents[i] = {IsoExtent{200000 + i * 2048, 10}};
        }
        extents[0] = {IsoExtent{90000, 5}};
        extents[1] = {IsoExtent{40000, 5}, IsoExtent{10, 5}};
        extents[2] = {IsoExtent{40000, 0}};
        extents[3] = {};
        std::vector<IsoWork> work;
        for (std::size_t i = entries.size(); i-- > 0;) work.push_back(IsoWork{&entries[i], {}});
        std::reverse(work.begin(), work.end());
        sort_by_extent(work, extents);
        std::vector<std::string> order;
        for (std::size_t i = 0; i < 4; ++i) order.push_back(work[i].entry->path);
        EXPECT_EQ(order, (std::vector<std::string>{"e3", "e1", "e2", "e0"})) << work.size() << " items";
    }
}

}  // namespace
}  // namespace ravelbox
