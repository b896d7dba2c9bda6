/*
 * Runs the record-level cpio reader over archives held in memory, mostly built with newc, with a
 * local odc writer for the old octal form. The calls follow one cycle: next_cpio_entry gives a
 * header, cpio_data_reader reads its data, and skip_cpio_padding moves to the next record. walk
 * runs this cycle to the trailer or the first failure, and the tests compare what it gathered; two
 * of them also look at header fields directly.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "formats/cpio/cpio_reader.h"
#include "formats/cpio/cpio_craft.h"
#include "support/test_support.h"
#include "common/source.h"

namespace ravelbox {
namespace {

using test::hex8;
using test::newc;
using test::Record;
std::string trailer() { return test::newc_trailer(); }

// The bytes are copied into the source, so the stream doesn't depend on the string that was passed
// in.
CpioStream stream_over(const std::string& bytes) {
    return CpioStream{make_memory_source(std::vector<std::byte>(as_bytes(bytes).begin(), as_bytes(bytes).end()))};
}

// Reads every record's data through the data view; the names and contents, or the failure text.
struct Walk {
    // Holds the complete records read before a failure too, so a test can check both together.
    std::vector<std::pair<std::string, std::string>> records;
    std::optional<std::string> failure;
};
Walk walk(const std::string& bytes) {
    CpioStream stream = stream_over(bytes);
    Walk out;
    for (;;) {
        auto header = next_cpio_entry(stream);
        if (!header) {
            out.failure = header.error().text();
            return out;
        }
        // An empty header without an error means the trailer was reached, which is the one good
        // end.
        if (!*header) return out;
        ExactReader data = cpio_data_reader(stream, **header);
        std::vector<std::byte> bytes_read;
        if (auto r = data.read_to_end(bytes_read); !r) {
            out.failure = r.error().text();
            return out;
        }
        // This must come after the data is read to its end and before the next header is asked
        // for; otherwise the stream would stand on the zero bytes instead of the next magic.
        if (auto r = skip_cpio_padding(stream, **header); !r) {
            out.failure = r.error().text();
            return out;
        }
        // Added last, so a record whose data or padding breaks off is not in the result.
        out.records.emplace_back((*header)->name, std::string(as_chars(bytes_read)));
    }
}

TEST(CpioReader, RecordsAndFailures) {
    using Records = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        std::string bytes;
        Records records;
        std::optional<std::string> failure;
    };
    // Each damaged case fails at a chosen point. The cut header has 60 of its 110 bytes. The cut
    // data starts at 112, so stopping at 120 leaves 8 of 9 bytes. The field with a space still has
    // eight characters, so the fields after it stay in place.
    const Case cases[] = {
        // A 4-character name: header and name are 115 bytes, so 1 zero byte before the data;
        // 6 bytes of data are followed by 2.
        {"padding after name and data", newc({"abcd", "123456"}) + newc({"x", "yz"}) + trailer(),
         Records{{"abcd", "123456"}, {"x", "yz"}},
         std::nullopt},
        {"crc magic reads like newc", newc({"a", "1", "000081a4", std::nullopt, "070702"}) + trailer(),
         Records{{"a", "1"}},
         std::nullopt},
        {"ends without trailer", newc({"a", "1"}), Records{{"a", "1"}}, "missing trailer"},
        {"garbage where a header should be", newc({"a", "1"}) + "070708" + std::string(200, '0'),
         Records{{"a", "1"}},
         "not a cpio record"},
        {"header cut short", newc({"a", "1"}) + newc({"b", "2"}).substr(0, 60), Records{{"a", "1"}},
         "unexpected end of archive"},
        {"space in a field", newc({"a", "1", "000081 4"}), Records{}, "bad cpio header"},
        {"name size 0", newc({"a", "1", "000081a4", hex8(0)}), Records{}, "bad cpio name"},
        {"name size 65537", newc({"a", "1", "000081a4", hex8(65537)}), Records{}, "bad cpio name"},
        {"data cut short", newc({"a", "123456789"}).substr(0, 120), Records{}, "unexpected end of archive"},
        {"name cut at its first zero", newc({std::string("ab\0cd", 5), "q"}) + trailer(), Records{{"ab", "q"}},
         std::nullopt},
        {"trailer with extra zeros", newc({"a", "1"}) + newc({std::string("TRAILER!!!\0\0\0", 13), ""}),
         Records{{"a", "1"}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Walk w = walk(c.bytes);
        EXPECT_EQ(w.records, c.records);
        EXPECT_EQ(w.failure, c.failure);
    }
}

TEST(CpioReader, NameSizeLimitIsInclusive) {
    // With its closing zero the name takes 65536 bytes, the largest size accepted; the table above
    // has 65537 refused.
    const std::string name(65535, 'n');
    const Walk w = walk(newc({name, "d"}) + trailer());
    EXPECT_FALSE(w.failure);
    ASSERT_EQ(w.records.size(), 1u);
    EXPECT_EQ(w.records[0].first, name);
}

TEST(CpioReader, HexDigitsOfEitherCase) {
    // Both spellings are octal 0120755, a symbolic link. The other values expected below are the
    // fixed ones that newc and Record put in.
    for (const char* mode : {"0000a1ed", "0000A1ED"}) {
        CpioStream stream = stream_over(newc({"l", "target", mode}));
        auto header = next_cpio_entry(stream);
        ASSERT_TRUE(header && *header) << mode;
        EXPECT_EQ((*header)->mode, 0120755u);
        EXPECT_EQ((*header)->alignment, 4u);
        EXPECT_EQ((*header)->size, 6u);
        EXPECT_EQ((*header)->mtime, 1614834367u);
        EXPECT_EQ((*header)->inode, 7u);
        EXPECT_EQ((*header)->device_major, 8u);
        EXPECT_EQ((*header)->device_minor, 1u);
    }
}

TEST(CpioReader, OdcHasNoPadding) {
    // dev ino mode uid gid nlink rdev mtime namesize filesize
    auto odc = [](const std::string& name, const std::string& data) {
        char buf[96];
        // Seven fields of 6 digits, two of 11 and one more of 6 follow the magic, 76 characters in
        // all.
        std::snprintf(buf, sizeof buf, "070707%06o%06o%06o%06o%06o%06o%06o%011llo%06o%011llo", 5u, 9u, 0100644u, 0u,
                      0u, 1u, 0u, 1614834367ULL, static_cast<unsigned>(name.size() + 1),
                      static_cast<unsigned long long>(data.size()));
        return std::string(buf) + name + '\0' + data;
    };
    // The first record is 76 + 4 + 5 = 85 bytes long, so the second starts off any multiple of 4.
    // A reader that padded as for newc would skip 3 bytes of its header.
    const std::string bytes = odc("abc", "12345") + odc("de", "1") + odc("TRAILER!!!", "");
    const Walk w = walk(bytes);
    // The text is evaluated when the check fails, and then failure holds a value.
    EXPECT_FALSE(w.failure) << *w.failure;
    EXPECT_EQ(w.records, (std::vector<std::pair<std::string, std::string>>{{"abc", "12345"}, {"de", "1"}}));
    CpioStream stream = stream_over(bytes);
    auto header = next_cpio_entry(stream);
    ASSERT_TRUE(header && *header);
    EXPECT_EQ((*header)->alignment, 1u);
    // The old form has a single device number, which is given whole as the major one, with 0 as
    // the minor.
    EXPECT_EQ((*header)->device_major, 5u);
    EXPECT_EQ((*header)->device_minor, 0u);
    EXPECT_EQ((*header)->mode, 0100644u);
}

}  // namespace
}  // namespace ravelbox
