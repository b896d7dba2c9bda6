// Crafted ZIP archives that lie: overlapping entries, sizes that do not match the data, a
// directory pointing outside the file, huge claimed sizes, unsafe names. Each must end in a clean
// failure (or, for names, be listed as stored), never a crash, a hang or wrong data.
#include <gtest/gtest.h>

#include <algorithm>
#include <zlib.h>

#include "formats/zip/zip_listing.h"
#include "support/le_bytes.h"
#include "support/test_support.h"
#include "common/source.h"

namespace ravelbox {
namespace {

// One stored entry of a hand-built archive, and the lies to tell about it.
struct FakeEntry {
    std::string name;
    std::string data;
    std::optional<std::uint64_t> cd_compressed = std::nullopt, cd_uncompressed = std::nullopt, cd_offset = std::nullopt;
    std::optional<std::uint32_t> crc = std::nullopt;
    std::uint16_t method = 0;
};

struct FakeArchive {
    std::vector<FakeEntry> entries;
    std::optional<std::uint32_t> cd_offset = std::nullopt, cd_size = std::nullopt;
    std::optional<std::uint16_t> count = std::nullopt;
    // The directory lists the entries last first, so its order is not the order of the data.
    bool reverse_directory = false;
};

std::string build(const FakeArchive& a) {
    std::string out;
    std::vector<std::string> records;  // the directory's records, in the data's order
    for (const auto& e : a.entries) {
        std::string cd;
        const auto crc = e.crc.value_or(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                                            static_cast<uInt>(e.data.size()))));
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto csize = static_cast<std::uint32_t>(e.cd_compressed.value_or(e.data.size()));
        const auto usize = static_cast<std::uint32_t>(e.cd_uncompressed.value_or(e.data.size()));
        test::put_le32(out, 0x04034b50);
        test::put_le16(out, 20), test::put_le16(out, 0), test::put_le16(out, e.method), test::put_le16(out, 0), test::put_le16(out, 0x5821);
        test::put_le32(out, crc), test::put_le32(out, csize), test::put_le32(out, usize);
        test::put_le16(out, static_cast<std::uint16_t>(e.name.size())), test::put_le16(out, 0);
        out += e.name + e.data;
        test::put_le32(cd, 0x02014b50);
        test::put_le16(cd, 0x031E), test::put_le16(cd, 20), test::put_le16(cd, 0), test::put_le16(cd, e.method), test::put_le16(cd, 0), test::put_le16(cd, 0x5821);
        test::put_le32(cd, crc), test::put_le32(cd, csize), test::put_le32(cd, usize);
        test::put_le16(cd, static_cast<std::uint16_t>(e.name.size())), test::put_le16(cd, 0), test::put_le16(cd, 0), test::put_le16(cd, 0), test::put_le16(cd, 0);
        test::put_le32(cd, 0100644u << 16), test::put_le32(cd, static_cast<std::uint32_t>(e.cd_offset.value_or(offset)));
        cd += e.name;
        records.push_back(std::move(cd));
    }
    if (a.reverse_directory) std::reverse(records.begin(), records.end());
    std::string cd;
    for (const auto& record : records) cd += record;
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += cd;
    test::put_le32(out, 0x06054b50);
    test::put_le16(out, 0), test::put_le16(out, 0);
    const auto n = a.count.value_or(static_cast<std::uint16_t>(a.entries.size()));
    test::put_le16(out, n), test::put_le16(out, n);
    test::put_le32(out, a.cd_size.value_or(static_cast<std::uint32_t>(cd.size()))), test::put_le32(out, a.cd_offset.value_or(cd_offset));
    test::put_le16(out, 0);
    return out;
}

tl::expected<ZipReader, ZipFailure> open_bytes(const std::string& bytes) {
    return ZipReader::open(make_memory_source(std::vector<std::byte>(as_bytes(bytes).begin(), as_bytes(bytes).end())));
}

// Reading entry `index`: its data, or the failure as "open:<kind>" / "read:<kind>".
std::string read_outcome(ZipReader& reader, std::size_t index) {
    auto entry = reader.open_entry(index, std::nullopt);
    if (!entry) return "open:" + std::to_string(static_cast<int>(entry.error().kind));
    std::vector<std::byte> data;
    if (auto r = (*entry)->read_to_end(data, 1 << 20); !r) return "read:" + std::to_string(static_cast<int>(r.error().kind()));
    return std::string(as_chars(data));
}

const std::string kInvalid = "open:" + std::to_string(static_cast<int>(ZipFailure::Kind::Invalid));
const std::string kBadData = "read:" + std::to_string(static_cast<int>(IoKind::InvalidData));

TEST(ZipHostile, EntriesThatLieAboutTheirDataFailCleanly) {
    const std::string alpha = "alpha data, long enough to be worth overlapping";
    struct Case {
        const char* name;
        FakeArchive archive;
        std::size_t entry;
        std::string expected;
    };
    const Case cases[] = {
        {"honest", {{{"a", alpha}, {"b", "beta"}}}, 1, "beta"},
        // The first entry claims to run on over the second's local header (overlap).
        {"overlaps next entry", {{{"a", alpha, alpha.size() + 40, alpha.size() + 40}, {"b", "beta"}}}, 0, kInvalid},
        // The same, with the directory in another order than the data: entry 1 is "a".
        {"listed out of order", {{{"a", alpha}, {"b", "beta"}}, {}, {}, {}, true}, 1, alpha},
        // Runs into b's local header but ends before the directory: only b's offset shows it.
        {"overlaps next entry, listed out of order",
         {{{"a", alpha, alpha.size() + 20, alpha.size() + 20}, {"b", "beta"}}, {}, {}, {}, true}, 1, kInvalid},
        {"last entry runs into the directory, listed out of order",
         {{{"a", alpha}, {"b", "beta", 40, 40}}, {}, {}, {}, true}, 0, kInvalid},
        // Two directory records share one local header: the second's name does not match it.
        {"shares a local header", {{{"a", alpha}, {"b", "beta", {}, {}, 0}}}, 1, kInvalid},
        {"offset past the directory", {{{"a", alpha, {}, {}, 0x7FFFFFF0}}}, 0, kInvalid},
        {"claims a huge size", {{{"a", alpha, 0xFFFFFFF0, 0xFFFFFFF0}}}, 0, kInvalid},
        {"stored sizes differ", {{{"a", alpha, {}, alpha.size() + 5}}}, 0, kInvalid},
        {"wrong CRC", {{{"a", alpha, {}, {}, {}, 0x12345678}}}, 0, kBadData},
        {"deflate garbage", {{{"a", std::string(64, '\xff'), {}, 1000, {}, {}, 8}}}, 0, kBadData},
        {"unknown method", {{{"a", alpha, {}, {}, {}, {}, 77}}},
         0, "open:" + std::to_string(static_cast<int>(ZipFailure::Kind::UnsupportedMethod))},
    };
    for (const auto& c : cases) {
        auto reader = open_bytes(build(c.archive));
        ASSERT_TRUE(reader) << c.name << ": " << reader.error().text;
        EXPECT_EQ(read_outcome(*reader, c.entry), c.expected) << c.name;
    }
}

TEST(ZipHostile, BrokenDirectoriesFailToOpen) {
    const FakeArchive good{{{"a", "alpha"}, {"b", "beta"}}};
    const std::string bytes = build(good);
    struct Case {
        const char* name;
        std::string archive;
    };
    const Case cases[] = {
        {"directory outside the file", build(FakeArchive{good.entries, 0x7FFFFFFF, 0x7FFFFFFF, {}})},
        {"directory larger than the file", build(FakeArchive{good.entries, {}, 0x10000, {}})},
        {"entry count too high", build(FakeArchive{good.entries, {}, {}, 5})},
        {"cut inside the directory", bytes.substr(0, bytes.size() - 30) + bytes.substr(bytes.size() - 22)},
        {"no end record", bytes.substr(0, bytes.size() - 22)},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        auto reader = open_bytes(c.archive);
        ASSERT_FALSE(reader) << c.name;
        EXPECT_EQ(reader.error().kind, ZipFailure::Kind::Invalid) << c.name;
        EXPECT_EQ(zip_error(reader.error()).kind(), EngineError::Kind::Corrupt) << c.name;
    }
}

TEST(ZipHostile, UnsafeNamesAreListedAsStored) {
    test::TempDir dir;
    test::write_file(dir / "n.zip", build(FakeArchive{{{"../../evil", "x"}, {"/abs/path", "y"}, {"ok", "z"}}}));
    JobProgress progress;
    auto listing = list_zip(*discover_volumes(dir / "n.zip"), std::nullopt, progress);
    ASSERT_TRUE(listing);
    ASSERT_EQ(listing->entries.size(), 3u);
    EXPECT_EQ(listing->entries[0].name, EntryName::utf8("../../evil"));
    EXPECT_EQ(listing->entries[1].name, EntryName::utf8("/abs/path"));
}

}  // namespace
}  // namespace ravelbox
