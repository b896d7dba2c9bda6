// Thousands of damaged PPMd variant I streams: each either fails with an error or gives some bytes,
// never crashes, hangs or reads outside the model's memory (run under the sanitizers in CI).
#include "codecs/ppmd8_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/bytes.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// The method-98 stream of the archive's first entry, header included.
std::string packed_entry(const fs::path& zip) {
    const std::string bytes = read_file(zip);
    const auto* p = reinterpret_cast<const std::byte*>(bytes.data());
    const std::size_t data = 30 + load_le16(p + 26) + load_le16(p + 28);
    return bytes.substr(data, load_le32(p + 18));
}

// Decodes up to `size` bytes; true when the whole size came out.
bool try_decode(std::string packed, std::uint64_t size) {
    auto dec = make_ppmd8_zip_decoder(memory_reader(std::move(packed)), size);
    if (!dec) {
        EXPECT_EQ(dec.error().kind(), IoKind::InvalidData);
        return false;
    }
    std::vector<std::byte> out;
    auto r = (*dec)->read_to_end(out);
    if (!r) {
        EXPECT_EQ(r.error().kind(), IoKind::InvalidData) << r.error().text();
        return false;
    }
    EXPECT_EQ(out.size(), size);
    return true;
}

std::string header(unsigned order, unsigned restore) {
    const unsigned v = (order - 1) | restore << 12;  // 1 MiB of model memory
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

TEST(Ppmd8Fuzz, DamagedStreamsFailCleanly) {
    TempDir dir;
    std::string content = pseudo_random(12'000, 5, true);
    content += pseudo_random(2'000, 6);
    content += pseudo_random(12'000, 7, true);
    write_file(dir.path() / "d", content);
    std::vector<std::string> bases;
    for (const char* options : {"o=2:mem=1m", "o=6:mem=1m", "o=16:mem=1m", "o=8:mem=1m -mx=9"}) {
        const fs::path zip = dir.path() / "a.zip";
        fs::remove(zip);
        run_ok(std::string("7zz a -bd -tzip -mm=PPMd:") + options + " " + shell_quote(zip.string()) + " d >/dev/null", dir.path());
        bases.push_back(packed_entry(zip));
        ASSERT_TRUE(try_decode(bases.back(), content.size()));
    }

    std::mt19937 rng(2024);
    int decoded_whole = 0;
    for (int round = 0; round < 2400; ++round) {
        std::string packed = bases[round % bases.size()];
        switch (rng() % 4) {
        case 0:  // a few flipped bytes past the header
            for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
                packed[2 + rng() % (packed.size() - 2)] ^= static_cast<char>(1 + rng() % 255);
            break;
        case 1:  // cut short, perhaps with a flip before the cut
            packed.resize(2 + rng() % (packed.size() - 2));
            if (packed.size() > 2 && rng() % 2) packed[2 + rng() % (packed.size() - 2)] ^= 0x40;
            break;
        case 2:  // noise after a valid header
            packed = header(2 + rng() % 15, rng() % 2) + pseudo_random(rng() % 4096, rng());
            break;
        default:  // a different model than the stream was made with
            packed.replace(0, 2, header(2 + rng() % 15, rng() % 2));
            break;
        }
        decoded_whole += try_decode(std::move(packed), content.size());
    }
    // Damage is mostly noticed: the stream runs dry or reaches a code no symbol owns.
    EXPECT_LT(decoded_whole, 2400);
}

}  // namespace
}  // namespace ravelbox::test
