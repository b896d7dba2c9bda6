// The tar reader on hand-made archives: numeric fields, checksums, pax records, bounds, the end of
// the archive, and sparse maps that no tool would write.
#include <gtest/gtest.h>

#include <cstring>

#include "formats/tar/tar_fields.h"
#include "formats/tar/tar_reader.h"
#include "formats/tar/tar_craft.h"

namespace ravelbox::test {
namespace {

std::span<const std::byte> bytes_of(const std::string& s) { return as_bytes(std::string_view(s)); }

// A big-endian two's-complement value in the base-256 form of a numeric field.
void put_base256(std::string& block, std::size_t offset, std::size_t length, std::int64_t value) {
    auto v = static_cast<std::uint64_t>(value);
    for (std::size_t i = length; i-- > 1;) {
        block[offset + i] = static_cast<char>(v & 0xFF);
        v = value < 0 ? (v >> 8) | 0xFF00000000000000ULL : v >> 8;
    }
    block[offset] = static_cast<char>(value < 0 ? 0xFF : 0x80);
}

TEST(TarFields, ParsesOctalAndBase256Numbers) {
    struct Case {
        const char* name;
        std::string field;
        std::optional<std::uint64_t> unsigned_value;
        std::optional<std::int64_t> signed_value;
    };
    std::string b256(12, '\0');
    put_base256(b256, 0, 12, 10000000000LL);
    std::string neg(12, '\0');
    put_base256(neg, 0, 12, -100);
    std::string huge(12, '\0');
    huge[0] = static_cast<char>(0x80);
    huge[4] = static_cast<char>(0x80);  // 2^63: a valid size, not a valid time
    std::string too_big(12, '\0');
    too_big[0] = static_cast<char>(0x80);
    too_big[3] = 1;  // 2^64: beyond any field
    const Case cases[] = {
        {"zero padded with NUL", std::string("0000644\0", 8), 0644, 0644},
        {"leading and trailing spaces", std::string("  644 \0\0", 8), 0644, 0644},
        {"space terminated", "00000001750 ", 01750, 01750},
        {"all NUL is zero", std::string(8, '\0'), 0, 0},
        {"all spaces is zero", "        ", 0, 0},
        {"first byte NUL, then digits", std::string("\0" "0000644", 8), 0, 0},
        {"NULs, then digits", std::string("\0\0\0\0\0\0\0" "0016\0", 12), 0, 0},
        {"NULs and spaces, then digits", std::string("\0\0 \0 644", 8), 0, 0},
        {"NUL, digits, NUL, digits", std::string("\0" "64\0" "4", 5), 0, 0},
        {"spaces, NUL, then digits", std::string("  \0" "644", 6), 0, 0},
        {"stray letter", "0006x4 ", std::nullopt, std::nullopt},
        {"digit after terminator", std::string("64\0" "4", 4), std::nullopt, std::nullopt},
        {"eight is not octal", "0008", std::nullopt, std::nullopt},
        {"base-256 positive", b256, 10000000000ULL, 10000000000LL},
        {"base-256 negative", neg, std::nullopt, -100},
        {"base-256 2^63", huge, std::uint64_t{1} << 63, std::nullopt},
        {"base-256 beyond 64 bits", too_big, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tar::parse_unsigned(bytes_of(c.field)), c.unsigned_value);
        EXPECT_EQ(tar::parse_signed(bytes_of(c.field)), c.signed_value);
    }
}

TEST(TarFields, ParsesPaxTimes) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"1700000000", 1700000000}, {"1700000000.999999999", 1700000000}, {"-100", -100},
        {"-1.5", -2},               {"-2.000", -2},                       {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt}, {"", std::nullopt},        {"12a", std::nullopt},
        {"1.", std::nullopt},       {".5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(tar::parse_pax_time(text), expected) << text;
}

TEST(TarFields, RejectsMalformedPaxRecords) {
    const std::pair<const char*, std::string> cases[] = {
        {"length past the data", "99 path=a\n"},
        {"length not digits", "1x path=a\n"},
        {"no space after length", "10path=abc\n"},
        {"missing newline", "11 path=abcd"},
        {"no equals sign", "10 pathab\n"},
        {"empty key", "7 =abc\n"},
        {"length zero", "0 \n"},
        {"length too short for itself", "3 \n"},
        {"huge length", "99999999999999999999999 path=a\n"},
    };
    const auto records = [](const std::string& text) -> IoResult<std::vector<std::pair<std::string, std::string>>> {
        std::vector<std::pair<std::string, std::string>> out;
        auto r = tar::for_each_pax_record(bytes_of(text), [&](const tar::PaxRecord& rec) -> IoResult<void> {
            out.emplace_back(rec.key, rec.value);
            return {};
        });
        if (!r) return tl::unexpected(r.error());
        return out;
    };
    for (const auto& [name, text] : cases) {
        auto parsed = records(text);
        ASSERT_FALSE(parsed) << name;
        EXPECT_EQ(parsed.error().text(), "malformed pax extended header") << name;
    }
    auto ok = records(pax_record("path", "a=b\nc") + pax_record("size", "5") + std::string(7, '\0'));
    ASSERT_TRUE(ok);
    const std::vector<std::pair<std::string, std::string>> expected = {{"path", "a=b\nc"}, {"size", "5"}};
    EXPECT_EQ(*ok, expected);
}

TEST(TarReader, ReadsBase256SizeAndTimes) {
    std::string header = craft_header({.name = "big", .size = 0});
    put_base256(header, 124, 12, 600);
    put_base256(header, 136, 12, -100);
    seal_header(header);
    const std::string data = std::string(600, 'x');
    auto read = read_all(header + padded(data) + end_blocks());
    ASSERT_EQ(read.failure, "");
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].size, 600u);
    EXPECT_EQ(read.entries[0].mtime, -100);
    EXPECT_EQ(read.data[0], data);
}

TEST(TarReader, RefusesBadSizes) {
    struct Case {
        const char* name;
        std::int64_t base256;
        const char* failure;
    };
    const Case cases[] = {
        {"negative", -1, "negative size in tar header"},
        {"past the bound", std::int64_t{1} << 62 | 1, "entry size too large"},
    };
    for (const auto& c : cases) {
        std::string header = craft_header({});
        put_base256(header, 124, 12, c.base256);
        seal_header(header);
        auto read = read_all(header + end_blocks());
        EXPECT_TRUE(read.entries.empty()) << c.name;
        EXPECT_EQ(read.failure, c.failure) << c.name;
    }
    std::string garbled = craft_header({});
    garbled.replace(124, 12, "12 34\0\0\0\0\0\0\0", 12);
    seal_header(garbled);
    EXPECT_EQ(read_all(garbled + end_blocks()).failure, "invalid size in tar header");
}

TEST(TarReader, ChecksumAcceptsSignedSumAndRefusesDamage) {
    // Old writers summed the bytes as signed chars; a name byte above 0x7F shows the difference.
    std::string header = craft_header({.name = "caf\xc3\xa9"});
    header.replace(148, 8, 8, ' ');
    int sum = 0;
    for (char c : header) sum += static_cast<signed char>(c);
    char text[8];
    std::snprintf(text, sizeof text, "%06o", sum);
    header.replace(148, 6, text, 6);
    header[154] = '\0';
    auto read = read_all(header + end_blocks());
    EXPECT_EQ(read.failure, "");
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].path, "caf\xc3\xa9");

    std::string damaged = craft_member({.name = "a"}, "abc") + craft_member({.name = "b"}, "def");
    damaged[512 + 512 + 10] ^= 1;  // inside the second header's name
    read = read_all(damaged + end_blocks());
    EXPECT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.failure, "tar header checksum mismatch");
}

TEST(TarReader, AppliesLongNamesAndPaxRecords) {
    const std::string long_name(300, 'n');
    const std::string long_link(200, 'k');
    std::string archive = craft_member({.name = "././@LongLink", .type = 'L', .posix = false}, long_name + '\0');
    archive += craft_member({.name = "././@LongLink", .type = 'K', .posix = false}, long_link + '\0');
    archive += craft_member({.name = "short", .type = '2', .link = "short-link", .posix = false}, "");
    const std::string pax = pax_record("path", "pax/name") + pax_record("linkpath", "") + pax_record("mtime", "-5.25") +
                            pax_record("size", "3") + pax_record("uid", "4242");
    archive += craft_member({.name = "PaxHeaders/x", .type = 'x'}, pax);
    std::string with_wrong_size = craft_header({.name = "header-name", .size = 0, .link = "own-link"});
    archive += with_wrong_size + padded("xyz");
    // With a prefix: ustar splits long paths between prefix and name.
    std::string prefixed = craft_header({.name = "leaf"});
    put_text(prefixed, 345, 155, "some/prefix");
    seal_header(prefixed);
    archive += prefixed;
    auto read = read_all(archive + end_blocks());
    ASSERT_EQ(read.failure, "");
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[0].path, long_name);
    EXPECT_EQ(read.entries[0].link_name, long_link);
    EXPECT_EQ(read.entries[0].type_flag, '2');
    EXPECT_EQ(read.entries[1].path, "pax/name");
    EXPECT_EQ(read.entries[1].link_name, "own-link");  // an empty value leaves the header's own
    EXPECT_EQ(read.entries[1].mtime, -6);
    EXPECT_EQ(read.entries[1].uid, 4242u);
    EXPECT_EQ(read.entries[1].size, 3u);
    EXPECT_EQ(read.data[1], "xyz");
    EXPECT_EQ(read.entries[2].path, "some/prefix/leaf");
}

TEST(TarReader, BoundsNamesAndExtendedHeaders) {
    struct Case {
        const char* name;
        char type;
        std::uint64_t size;
        const char* failure;
    };
    // The sizes are announced without the data: the reader must refuse before reading or allocating.
    const Case cases[] = {
        {"long name", 'L', 64 * 1024 + 1, "long name too long"},
        {"long link name", 'K', std::uint64_t{1} << 40, "long link name too long"},
        {"pax header", 'x', 8 * 1024 * 1024 + 1, "pax extended header too large"},
        {"global header", 'g', std::uint64_t{1} << 50, "pax extended header too large"},
    };
    for (const auto& c : cases) {
        std::string header = craft_header({.name = "meta", .type = c.type, .posix = c.type == 'x' || c.type == 'g'});
        put_base256(header, 124, 12, static_cast<std::int64_t>(c.size));
        seal_header(header);
        EXPECT_EQ(read_all(header).failure, c.failure) << c.name;
    }
    // Many extended headers before one entry share the bound.
    std::string many;
    const std::string record = pax_record("comment", std::string(1 << 20, 'c'));
    for (int i = 0; i < 9; ++i) many += craft_member({.type = 'x'}, record);
    EXPECT_EQ(read_all(many + craft_header({}) + end_blocks()).failure, "pax extended header too large");
    const std::string long_pax = pax_record("path", std::string(64 * 1024 + 1, 'p'));
    EXPECT_EQ(read_all(craft_member({.type = 'x'}, long_pax) + craft_header({}) + end_blocks()).failure,
              "pax path too long");
    EXPECT_EQ(read_all(craft_member({.type = 'x'}, "5 a=\n junk") + craft_header({}) + end_blocks()).failure,
              "malformed pax extended header");
}

TEST(TarReader, GlobalHeaderGivesTimesButNotNames) {
    const std::string global = pax_record("path", "every/entry") + pax_record("size", "1") + pax_record("mtime", "42");
    std::string archive = craft_member({.name = "g", .type = 'g'}, global);
    archive += craft_member({.name = "first"}, "hello");
    archive += craft_member({.name = "x", .type = 'x'}, pax_record("mtime", "7"));
    archive += craft_member({.name = "second"}, "world!");
    auto read = read_all(archive + end_blocks());
    ASSERT_EQ(read.failure, "");
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_EQ(read.entries[0].path, "first");
    EXPECT_EQ(read.entries[0].mtime, 42);
    EXPECT_EQ(read.data[0], "hello");
    EXPECT_EQ(read.entries[1].path, "second");
    EXPECT_EQ(read.entries[1].mtime, 7);
    EXPECT_EQ(read.data[1], "world!");
}

TEST(TarReader, EndsAtZeroBlocksAndReportsTruncation) {
    const std::string one = craft_member({.name = "a"}, "abc");
    struct Case {
        const char* name;
        std::string archive;
        std::size_t entries;
        const char* failure;
    };
    const Case cases[] = {
        {"two zero blocks", one + end_blocks() + "trailing garbage", 1, ""},
        {"one zero block then the end", one + std::string(512, '\0'), 1, ""},
        {"empty archive", end_blocks(), 0, ""},
        {"no end blocks", one, 1, "unexpected end of archive"},
        {"cut inside a header", one + craft_header({.name = "b"}).substr(0, 200), 1, "unexpected end of archive"},
        {"cut inside the data", craft_header({.name = "a", .size = 5000}) + std::string(100, 'd'), 1,
         "unexpected end of archive"},
        {"long name with no entry", craft_member({.type = 'L', .posix = false}, "name") + end_blocks(), 0,
         "unexpected end of archive"},
        {"nothing at all", "", 0, "unexpected end of archive"},
    };
    for (const auto& c : cases) {
        auto read = read_all(c.archive);
        EXPECT_EQ(read.entries.size(), c.entries) << c.name;
        EXPECT_EQ(read.failure, c.failure) << c.name;
    }
}

TEST(TarReader, SkipsUnreadDataBySeekingOrReading) {
    std::string archive;
    for (int i = 0; i < 5; ++i) archive += craft_member({.name = "f" + std::to_string(i)}, std::string(1000 * i + 1, 'a' + i));
    archive += end_blocks();
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "seekable" : "stream");
        auto source = memory_source(archive);
        StreamOnly stream(memory_source(archive));
        auto reader = seekable ? std::make_unique<TarReader>(*source) : std::make_unique<TarReader>(stream);
        std::vector<std::string> names;
        for (int i = 0;; ++i) {
            auto entry = reader->next();
            ASSERT_TRUE(entry) << entry.error().text();
            if (*entry == nullptr) break;
            names.push_back((*entry)->path);
            if (i == 2) {  // read part of one entry; the rest is passed over
                std::byte buf[10];
                ASSERT_EQ(reader->read_data(buf).value(), 10u);
                EXPECT_EQ(static_cast<char>(buf[0]), 'c');
            }
        }
        EXPECT_EQ(names, (std::vector<std::string>{"f0", "f1", "f2", "f3", "f4"}));
        EXPECT_EQ(reader->next().value(), nullptr);
    }
}

TEST(TarReader, ExpandsOldGnuSparseWithExtensionBlocks) {
    std::vector<SparseChunk> map;
    std::string stored;
    std::string expanded;
    for (std::uint64_t i = 0; i < 30; ++i) {
        map.push_back({i * 100 + 50, 10});
        stored += std::string(10, static_cast<char>('A' + i % 26));
        expanded.resize(i * 100 + 50, '\0');
        expanded += std::string(10, static_cast<char>('A' + i % 26));
    }
    expanded.resize(4000, '\0');
    auto read = read_all(old_gnu_sparse(map, 4000, stored) + craft_member({.name = "after"}, "next") + end_blocks());
    ASSERT_EQ(read.failure, "");
    ASSERT_EQ(read.entries.size(), 2u);
    EXPECT_TRUE(read.entries[0].sparse);
    EXPECT_EQ(read.entries[0].size, 4000u);
    EXPECT_EQ(read.entries[0].stored_size, 300u);
    EXPECT_EQ(read.entries[0].sparse_map, map);
    EXPECT_EQ(read.data[0], expanded);
    EXPECT_EQ(read.data[1], "next");
}

TEST(TarReader, ReportsHolesWholeThroughReadPiece) {
    const std::vector<SparseChunk> map = {{1 << 20, 4}, {3 << 20, 2}};
    auto source = memory_source(old_gnu_sparse(map, 5 << 20, "abcdef") + end_blocks());
    TarReader reader(*source);
    ASSERT_NE(reader.next().value(), nullptr);
    std::vector<std::pair<std::uint64_t, bool>> pieces;
    std::string data;
    std::byte buf[3];
    for (;;) {
        auto piece = reader.read_piece(buf);
        ASSERT_TRUE(piece);
        if (piece->length == 0) break;
        pieces.emplace_back(piece->length, piece->hole);
        if (!piece->hole) data += as_chars(std::span(buf).first(piece->length));
    }
    const std::vector<std::pair<std::uint64_t, bool>> expected = {
        {1 << 20, true}, {3, false}, {1, false}, {(2 << 20) - 4, true}, {2, false}, {(2 << 20) - 2, true}};
    EXPECT_EQ(pieces, expected);
    EXPECT_EQ(data, "abcdef");
}

TEST(TarReader, RefusesInconsistentSparseMaps) {
    const auto pax_sparse = [](const std::string& records, const std::string& data) {
        return craft_member({.type = 'x'}, records) + craft_member({.name = "GNUSparseFile.0/f"}, data) + end_blocks();
    };
    struct Case {
        const char* name;
        std::string archive;
        const char* failure;
    };
    const Case cases[] = {
        {"old GNU map larger than the data", old_gnu_sparse({{0, 10}}, 100, "abc"), "sparse map does not match the entry's data"},
        {"old GNU chunks overlap", old_gnu_sparse({{0, 10}, {5, 10}}, 100, std::string(20, 'a')), "malformed sparse map"},
        {"old GNU chunk past the real size", old_gnu_sparse({{95, 10}}, 100, std::string(10, 'a')), "malformed sparse map"},
        {"old GNU extension block missing", old_gnu_sparse({{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}}, 10, "abcde").substr(0, 512),
         "unexpected end of archive"},
        {"0.1 odd map", pax_sparse(pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.map", "0,2,5"), "ab"),
         "malformed sparse map"},
        {"0.1 map not numbers", pax_sparse(pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.map", "0,x"), "ab"),
         "malformed sparse map"},
        {"0.0 size before offset",
         pax_sparse(pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.numbytes", "2"), "ab"), "malformed sparse map"},
        {"0.0 block count differs",
         pax_sparse(pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.numblocks", "2") +
                        pax_record("GNU.sparse.offset", "0") + pax_record("GNU.sparse.numbytes", "2"),
                    "ab"),
         "malformed sparse map"},
        {"real size missing", pax_sparse(pax_record("GNU.sparse.map", "0,2"), "ab"), "invalid sparse file size"},
        {"1.0 count beyond the bound",
         pax_sparse(pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                        pax_record("GNU.sparse.realsize", "10"),
                    padded("99999999\n")),
         "too many sparse chunks"},
        {"1.0 map runs out of data",
         pax_sparse(pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.realsize", "10"), "3\n0\n"),
         "malformed sparse map"},
        {"1.0 stray character",
         pax_sparse(pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.realsize", "10"), padded("1\n0 \n2\n")),
         "malformed sparse map"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.archive).failure, c.failure) << c.name;
}

TEST(TarReader, ReadsPaxSparseFormats) {
    // The same file in the three pax layouts: 10 bytes, data "ab" at 2 and "cd" at 7.
    const std::string expanded = std::string("\0\0ab\0\0\0cd\0", 10);
    const std::string v00 = pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.numblocks", "2") +
                            pax_record("GNU.sparse.offset", "2") + pax_record("GNU.sparse.numbytes", "2") +
                            pax_record("GNU.sparse.offset", "7") + pax_record("GNU.sparse.numbytes", "2");
    const std::string v01 = pax_record("GNU.sparse.size", "10") + pax_record("GNU.sparse.numblocks", "2") +
                            pax_record("GNU.sparse.name", "real/name") + pax_record("GNU.sparse.map", "2,2,7,2");
    const std::string v10 = pax_record("GNU.sparse.major", "1") + pax_record("GNU.sparse.minor", "0") +
                            pax_record("GNU.sparse.name", "real/name") + pax_record("GNU.sparse.realsize", "10");
    for (const auto& [records, data] : {std::pair{v00, std::string("abcd")}, std::pair{v01, std::string("abcd")},
                                        std::pair{v10, padded("2\n2\n2\n7\n2\n") + "abcd"}}) {
        auto read = read_all(craft_member({.type = 'x'}, records) + craft_member({.name = "GNUSparseFile.1/name"}, data) +
                             end_blocks());
        ASSERT_EQ(read.failure, "");
        ASSERT_EQ(read.entries.size(), 1u);
        EXPECT_TRUE(read.entries[0].sparse);
        EXPECT_EQ(read.entries[0].size, 10u);
        EXPECT_EQ(read.data[0], expanded);
        if (records != v00) {
            EXPECT_EQ(read.entries[0].path, "real/name");
        }
    }
}

}  // namespace
}  // namespace ravelbox::test
