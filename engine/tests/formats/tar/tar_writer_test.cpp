// The tar headers we write, byte for byte, and the archive they make as GNU tar and bsdtar read it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "formats/tar/tar_writer.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;
using tar::Header;

// Built from a pointer and a length, so embedded and trailing NULs stay in the result and take
// part in comparisons. Nothing checks the range: offset plus length must stay within the 512-byte
// header.
std::string field(const Header& h, std::size_t offset, std::size_t length) {
    return std::string(reinterpret_cast<const char*>(h.data()) + offset, length);
}

// Hex keeps NULs and high bytes readable in a failure message. Iterating as unsigned char matters:
// a negative char would be widened with its sign and 0x80 would print as ffffff80, cut short by
// the buffer.
std::string bytes_text(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        // Two digits, a space and the terminating NUL.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x ", c);
        out += hex;
    }
    return out;
}

// Passing std::nullopt for the time or the mode leaves it unset, which is how the tests reach the
// fallbacks in tar_header.
CompressItem file_item(std::uint64_t size, std::optional<std::int64_t> mtime = 1'600'000'000,
                       std::optional<std::uint32_t> mode = 0644) {
    CompressItem item;
    item.name = "f";
    item.kind.value = InputKind::File{};
    item.size = size;
    item.mtime = mtime;
    item.mode = mode;
    return item;
}

// A sink that keeps everything written.
class StringSink final : public Writer {
public:
    // Never fails, so a refusal seen in these tests comes from the writer's own checks and not
    // from the sink.
    IoResult<void> write(std::span<const std::byte> data) override {
        bytes.append(reinterpret_cast<const char*>(data.data()), data.size());
        return {};
    }
    std::string bytes;
};

TEST(TarHeader, SizeAndTimeFields) {
    struct Case {
        std::string name;
        std::uint64_t value;
        std::string expected;
    };
    // Eleven octal digits and a NUL hold at most 8^11 - 1 = 8589934591. One more switches the
    // field to base-256: a first byte of 0x80, then the number big-endian, so 2^33 has 0x02
    // followed by four zero bytes. Those literals need the explicit length 12, or they would end
    // at their first NUL.
    const std::vector<Case> cases = {
        {"zero", 0, std::string("00000000000") + '\0'},
        {"largest_octal", 8'589'934'591ULL, std::string("77777777777") + '\0'},
        {"first_base256", 8'589'934'592ULL, std::string("\x80\0\0\0\0\0\0\x02\0\0\0\0", 12)},
        {"huge", 0x0123456789ABCDEFULL, std::string("\x80\0\0\0\x01\x23\x45\x67\x89\xAB\xCD\xEF", 12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Header size_header = tar::tar_header(file_item(c.value), tar::kTypeFile, c.value);
        EXPECT_EQ(bytes_text(field(size_header, 124, 12)), bytes_text(c.expected));
        // The time field follows the same encoding as the size. The mask only keeps the conversion
        // to a signed type in range; the four values here pass through unchanged. Zero is a real
        // time, not a missing one.
        const Header time_header = tar::tar_header(file_item(0, static_cast<std::int64_t>(c.value & INT64_MAX)),
                                                   tar::kTypeFile, 0);
        EXPECT_EQ(bytes_text(field(time_header, 136, 12)), bytes_text(c.expected));
    }
}

TEST(TarHeader, FixedFieldsModesAndChecksum) {
    // The leading 4 is the setuid bit, which must survive into the mode field. The size 13 is 15
    // in octal.
    Header h = tar::tar_header(file_item(13, 1'600'000'000, 04755), tar::kTypeFile, 13);
    EXPECT_EQ(field(h, 100, 8), std::string("0004755") + '\0');
    EXPECT_EQ(field(h, 108, 8), std::string("0000000") + '\0');
    EXPECT_EQ(field(h, 116, 8), std::string("0000000") + '\0');
    EXPECT_EQ(field(h, 124, 12), std::string("00000000015") + '\0');
    EXPECT_EQ(field(h, 136, 12), std::string("13727410000") + '\0');
    EXPECT_EQ(field(h, 156, 1), "0");
    // Two spaces and a NUL after the name: the GNU form of the magic and version, eight bytes up
    // to offset 265. The next check covers the remaining 247 bytes of the block.
    EXPECT_EQ(field(h, 257, 8), std::string("ustar  ") + '\0');
    EXPECT_EQ(field(h, 265, 247), std::string(247, '\0'));  // names, devices, the rest
    EXPECT_EQ(field(h, 148, 8), std::string(8, '\0'));      // filled only when asked

    tar::fill_checksum(h);
    unsigned sum = 0;
    // The checksum's own eight bytes count as spaces, so the sum is the same before and after the
    // field is filled.
    for (std::size_t i = 0; i < 512; ++i) sum += (i >= 148 && i < 156) ? ' ' : std::to_integer<unsigned>(h[i]);
    char expected[9];
    std::snprintf(expected, sizeof expected, "%07o", sum);
    EXPECT_EQ(field(h, 148, 8), std::string(expected) + '\0');

    // Without a mode: by type.
    struct Case {
        char type;
        const char* mode;
    };
    for (const Case c : {Case{tar::kTypeFile, "0000644"}, Case{tar::kTypeFolder, "0000755"}, Case{tar::kTypeSymlink, "0000777"}}) {
        const Header d = tar::tar_header(file_item(0, 0, std::nullopt), c.type, 0);
        // Seven bytes leave out the closing NUL, because the expected value is a C string.
        EXPECT_EQ(field(d, 100, 7), c.mode) << c.type;
        EXPECT_EQ(field(d, 156, 1), std::string(1, c.type));
    }
}

TEST(TarHeader, TimeBefore1970BecomesTheTimeOfArchiving) {
    const auto now = [] {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    // A negative time and an absent one take the same fallback.
    for (const std::optional<std::int64_t> mtime : {std::optional<std::int64_t>(-1), std::optional<std::int64_t>()}) {
        // The clock may tick during the call, so the written second is bracketed by two readings
        // instead of compared with one.
        const auto before = now();
        const Header h = tar::tar_header(file_item(0, mtime), tar::kTypeFile, 0);
        const auto after = now();
        const auto written = std::stoll(field(h, 136, 11), nullptr, 8);
        EXPECT_GE(written, before);
        EXPECT_LE(written, after);
    }
}

TEST(TarWriter, NamesUpTo100BytesFitTheFieldLongerOnesGetALongLinkRecord) {
    struct Case {
        std::string name;
        std::string path;
        std::string field_expected;  // what the entry's own name field keeps
        bool long_record;
    };
    // One character of two bytes. After 99 bytes it would straddle the limit of 100, so the field
    // stops at 99; after 98 it ends exactly at 100 and is kept.
    const std::string e_acute = "\xC3\xA9";
    const std::vector<Case> cases = {
        {"exactly_100", std::string(100, 'a'), std::string(100, 'a'), false},
        {"101", std::string(101, 'b'), std::string(100, 'b'), true},
        {"cut_before_a_split_character", std::string(99, 'c') + e_acute + "d", std::string(99, 'c'), true},
        {"character_ending_at_100", std::string(98, 'c') + e_acute + "d", std::string(98, 'c') + e_acute, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StringSink sink;
        tar::TarWriter writer(sink);
        Header h = tar::tar_header(file_item(0), tar::kTypeFile, 0);
        ASSERT_TRUE(writer.set_path(h, c.path));
        std::string name_field = field(h, 0, 100);
        // A name that fills all 100 bytes has no terminating NUL, so not finding one means the
        // full length.
        name_field.resize(name_field.find('\0') == std::string::npos ? 100 : name_field.find('\0'));
        EXPECT_EQ(name_field, c.field_expected);
        // set_path writes to the sink only when a long record is needed; the entry's own header is
        // left for write_header.
        if (!c.long_record) {
            EXPECT_TRUE(sink.bytes.empty());
            continue;
        }
        // The record: its header, then the name, a NUL and zeros to a whole block.
        ASSERT_EQ(sink.bytes.size(), 512 + (c.path.size() + 1 + 511) / 512 * 512);
        // For the 101-byte path, 102 bytes with the NUL round up to one block, so the sink holds
        // 1024 bytes.
        const std::string head = sink.bytes.substr(0, 512);
        EXPECT_EQ(head.substr(0, 14), std::string("././@LongLink") + '\0');
        EXPECT_EQ(head[156], 'L');
        // The record's size counts the NUL but not the padding.
        EXPECT_EQ(std::stoull(head.substr(124, 11), nullptr, 8), c.path.size() + 1);
        EXPECT_EQ(head.substr(100, 8), std::string("0000644") + '\0');
        // The record carries time zero, not the entry's time.
        EXPECT_EQ(head.substr(136, 12), std::string("00000000000") + '\0');
        EXPECT_EQ(sink.bytes.substr(512, c.path.size() + 1), c.path + '\0');
    }
}

TEST(TarWriter, RefusesUnsafePathsButNotLinkTargets) {
    // The last path is built with its length, since a plain literal would stop at the NUL and
    // become the acceptable name "a".
    for (const std::string& path : {std::string(), std::string("/etc/passwd"), std::string("a/../b"), std::string(".."),
                                   std::string("a/.."), std::string("a\0b", 3)}) {
        StringSink sink;
        tar::TarWriter writer(sink);
        Header h = tar::tar_header(file_item(0), tar::kTypeFile, 0);
        const auto result = writer.set_path(h, path);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().kind(), IoKind::InvalidInput);
    }
    StringSink sink;
    tar::TarWriter writer(sink);
    Header h = tar::tar_header(file_item(0), tar::kTypeSymlink, 0);
    // Only a whole component equal to ".." is refused; dots that begin or end a longer name pass.
    EXPECT_TRUE(writer.set_path(h, "a/..b/c..") );
    // A link target may be absolute and may climb, but a NUL in it is still refused.
    EXPECT_TRUE(writer.set_link_name(h, "/abs/../x"));
    EXPECT_EQ(field(h, 157, 10), std::string("/abs/../x") + '\0');
    EXPECT_FALSE(writer.set_link_name(h, std::string("x\0y", 3)));
}

TEST(TarWriter, DataMustMatchTheHeaderSize) {
    StringSink sink;
    tar::TarWriter writer(sink);
    const Header h = tar::tar_header(file_item(3), tar::kTypeFile, 3);
    ASSERT_TRUE(writer.write_header(h, 3));
    const std::byte two[2]{};
    ASSERT_TRUE(writer.write_data(two));
    // The failed call leaves the entry open, so the missing byte can still be written below.
    EXPECT_FALSE(writer.end_data());        // one byte short
    // Refused as a whole: had even one of the two bytes been counted, the single byte that follows
    // would be too many.
    EXPECT_FALSE(writer.write_data(std::span(two)));  // two more than announced
    ASSERT_TRUE(writer.write_data(std::span(two).first(1)));
    ASSERT_TRUE(writer.end_data());
    ASSERT_TRUE(writer.finish());
    // One header block, three data bytes padded to a block, and the two zero blocks that end the
    // archive.
    EXPECT_EQ(sink.bytes.size(), 512u + 512u + 1024u);
}

// Headers with every long form, read back by the independent tools.
TEST(TarWriter, GnuTarAndBsdtarReadLongNamesAndHugeSizes) {
    TempDir dir;
    StringSink sink;
    tar::TarWriter writer(sink);
    // 277 bytes in all, yet each component stays below the usual 255-byte limit for a file name,
    // so the entry can also be extracted.
    const std::string long_name = std::string(150, 'n') + "/" + std::string(120, 'm') + "\xC3\xA9.txt";
    const std::string long_target = "../" + std::string(200, 't');
    {
        CompressItem item = file_item(5, 1'234'567'890, 0640);
        Header h = tar::tar_header(item, tar::kTypeFile, 5);
        // The order matters: set_path sends any long-name record straight to the sink, so it must
        // come before this entry's header, and it changes the header, so the checksum is filled
        // after it.
        ASSERT_TRUE(writer.set_path(h, long_name));
        tar::fill_checksum(h);
        ASSERT_TRUE(writer.write_header(h, 5));
        // The count of 5 leaves out the literal's closing NUL, which would exceed the announced
        // size.
        ASSERT_TRUE(writer.write_data(std::as_bytes(std::span("hello", 5))));
        ASSERT_TRUE(writer.end_data());
    }
    {
        CompressItem item = file_item(0, 1'234'567'890, 0777);
        Header h = tar::tar_header(item, tar::kTypeSymlink, 0);
        ASSERT_TRUE(writer.set_path(h, "link"));
        ASSERT_TRUE(writer.set_link_name(h, long_target));
        tar::fill_checksum(h);
        // No size is given and no data follows, so the next entry starts without end_data.
        ASSERT_TRUE(writer.write_header(h));
    }
    {
        // A time beyond 2^33 seconds goes in base-256.
        CompressItem item = file_item(0, std::int64_t{1} << 34, 0755);
        Header h = tar::tar_header(item, tar::kTypeFolder, 0);
        ASSERT_TRUE(writer.set_path(h, "later/"));
        tar::fill_checksum(h);
        ASSERT_TRUE(writer.write_header(h));
    }
    ASSERT_TRUE(writer.finish());
    write_file(dir / "a.tar", sink.bytes);

    const std::string gnu = run_ok("TZ=UTC tar -tvf a.tar --numeric-owner", dir.path());
    EXPECT_NE(gnu.find(long_name), std::string::npos) << gnu;
    EXPECT_NE(gnu.find("link -> " + long_target), std::string::npos) << gnu;
    EXPECT_NE(gnu.find("later/"), std::string::npos) << gnu;
    const std::string bsd = run_ok("bsdtar -tf a.tar", dir.path());
    // Comparing the whole listing also shows that the long-name records are not listed as entries
    // of their own.
    EXPECT_EQ(bsd, long_name + "\nlink\nlater/\n");
    fs::create_directories(dir / "x");
    run_ok("tar -xf ../a.tar", dir / "x");
    EXPECT_EQ(read_file(dir / "x" / long_name), "hello");
    // Reads the link itself, as its target does not exist.
    EXPECT_EQ(fs::read_symlink(dir / "x" / "link").native(), long_target);
    // GNU tar shows the base-256 time as a date; its seconds are what we wrote.
    const std::string stamp = run_ok("TZ=UTC tar --full-time -tvf a.tar later/", dir.path());
    EXPECT_NE(stamp.find("2514-05-30 01:53:04"), std::string::npos) << stamp;
}

}  // namespace
}  // namespace ravelbox::test
