// A ZIP64 entry past 4 GiB: written by Python's zipfile into a sparse file (its zeros become
// holes, so the disk is not filled) and read back by streaming its CRC, never holding it whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include "formats/zip/zip_reader.h"
#include "support/test_support.h"
#include "common/source.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

TEST(Zip64LargeEntry, StreamsAnEntryPastFourGibibytes) {
    test::TempDir dir;
    const fs::path zip = dir / "big.zip";
    const std::uint64_t size = (std::uint64_t{4} << 30) + 12345;
    test::run_ok("python3 " + test::shell_quote((fs::path(__FILE__).parent_path() / "zip_fixture.py").string()) + " sparse " +
                 test::shell_quote(zip.string()) + " " + std::to_string(size));
    auto reader = open_zip(*discover_volumes(zip));
    ASSERT_TRUE(reader) << error_message(reader.error());
    ASSERT_EQ(reader->size(), 3u);
    const auto& big = reader->entries()[1];
    EXPECT_EQ(big.uncompressed_size, size);
    EXPECT_GT(reader->entries()[2].local_header_offset, std::uint64_t{1} << 32);

    auto entry = reader->open_entry(1, std::nullopt);
    ASSERT_TRUE(entry);
    std::vector<std::byte> buf(1 << 20);
    std::uint64_t total = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool all_zero = true;
    for (;;) {
        auto n = (*entry)->read(buf);
        ASSERT_TRUE(n) << n.error().text();
        if (*n == 0) break;
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf.data()), *n);
        if (all_zero) all_zero = std::all_of(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n), [](std::byte b) { return b == std::byte{0}; });
        total += *n;
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(static_cast<std::uint32_t>(crc), big.crc32);
    EXPECT_TRUE(all_zero);

    auto after = reader->open_entry(2, std::nullopt);
    ASSERT_TRUE(after);
    std::vector<std::byte> tail;
    ASSERT_TRUE((*after)->read_to_end(tail));
    EXPECT_EQ(as_chars(tail), "after the big one\n");
}

}  // namespace
}  // namespace ravelbox
