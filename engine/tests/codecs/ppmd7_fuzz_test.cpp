// Thousands of damaged PPMd streams: each must decode to something or fail with InvalidData, and
// never read or write outside the model (the sanitizer build checks that part).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "common/bytes.h"
#include "codecs/ppmd7_decoder.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

struct Seed {
    std::string packed;
    std::size_t size = 0;
    unsigned order = 0;
    std::uint32_t memory = 0;
};

// One file packed by 7zz in a small model memory, so that damage soon reaches glueing and restarts.
Seed make_seed(const TempDir& dir, const std::string& content, unsigned order, const std::string& exponent,
               std::uint32_t memory) {
    const fs::path input = dir.path() / "in.bin";
    const fs::path archive = dir.path() / "seed.7z";
    write_file(input, content);
    fs::remove(archive);
    run_ok("7zz a -bd -mhc=off -m0=PPMd:o=" + std::to_string(order) + ":mem=" + std::to_string(memory >> 10) + "k " +
           shell_quote(archive.string()) + " " + shell_quote(input.string()) + " >/dev/null");
    const std::string listing = run_ok("7zz l -slt " + shell_quote(archive.string()));
    EXPECT_NE(listing.find("PPMD:o" + std::to_string(order) + ":mem" + exponent + "\n"), std::string::npos) << listing;
    const std::string bytes = read_file(archive);
    const std::uint64_t header_offset = load_le64(reinterpret_cast<const std::byte*>(bytes.data()) + 12);
    return {bytes.substr(32, header_offset), content.size(), order, memory};
}

// Decodes `declared` bytes; gives whether it failed, after checking how.
bool decode(const std::string& packed, unsigned order, std::uint32_t memory, std::uint64_t declared) {
    auto dec = make_ppmd7_decoder(memory_reader(packed), order, memory, declared);
    if (!dec) {
        ADD_FAILURE() << dec.error().text();
        return true;
    }
    std::vector<std::byte> out;
    auto r = (*dec)->read_to_end(out, declared);
    if (r) {
        EXPECT_EQ(out.size(), declared);
        return false;
    }
    EXPECT_EQ(r.error().kind(), IoKind::InvalidData) << r.error().text();
    EXPECT_LE(out.size(), declared);
    return true;
}

TEST(Ppmd7Fuzz, MutatedStreamsFailCleanly) {
    TempDir dir;
    // 64 KiB of model, the least 7zz writes: the higher orders fill it within these streams.
    const std::string text = pseudo_random(12'000, 50, true);
    std::string mixed = pseudo_random(5'000, 51, true) + pseudo_random(2'000, 52, false) + pseudo_random(5'000, 53, true);
    const Seed seeds[] = {
        make_seed(dir, text, 4, "16", 1u << 16),
        make_seed(dir, mixed, 16, "16", 1u << 16),
        make_seed(dir, mixed, 2, "16", 1u << 16),
    };
    for (const auto& s : seeds) ASSERT_FALSE(decode(s.packed, s.order, s.memory, s.size));

    std::mt19937 rng(1234);
    int failed = 0, total = 0;
    for (int iteration = 0; iteration < 3000; ++iteration) {
        const Seed& seed = seeds[static_cast<std::size_t>(iteration) % std::size(seeds)];
        std::string bytes = seed.packed;
        std::uint64_t declared = seed.size;
        switch (rng() % 5) {
        case 0: {  // a few bits flipped, past the first byte so the stream still starts
            const int flips = 1 + static_cast<int>(rng() % 4);
            for (int f = 0; f < flips; ++f) bytes[1 + rng() % (bytes.size() - 1)] ^= static_cast<char>(1u << (rng() % 8));
            break;
        }
        case 1:  // cut short
            bytes.resize(rng() % bytes.size());
            break;
        case 2: {  // a run overwritten with noise
            const std::size_t at = 1 + rng() % (bytes.size() - 1);
            const std::size_t len = std::min<std::size_t>(bytes.size() - at, 1 + rng() % 64);
            for (std::size_t i = 0; i < len; ++i) bytes[at + i] = static_cast<char>(rng());
            break;
        }
        case 3:  // a declared size past what the stream holds
            declared += 1 + rng() % 5000;
            break;
        default: {  // bytes inserted
            const std::size_t at = 1 + rng() % (bytes.size() - 1);
            bytes.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng())));
            break;
        }
        }
        ++total;
        if (decode(bytes, seed.order, seed.memory, declared)) ++failed;
    }
    // Nearly every damaged stream is caught by the final state of the range decoder.
    EXPECT_GT(failed, total * 9 / 10);
}

TEST(Ppmd7Fuzz, NoiseUnderEveryOrderAndSmallMemory) {
    std::mt19937 rng(99);
    for (int iteration = 0; iteration < 600; ++iteration) {
        std::string bytes = pseudo_random(1 + rng() % 4000, static_cast<std::uint32_t>(iteration), false);
        bytes[0] = '\0';
        const unsigned order = 2 + rng() % 63;
        const std::uint32_t memory = (1u << 11) + static_cast<std::uint32_t>(rng() % (1u << 14));
        decode(bytes, order, memory, 1 + rng() % 50'000);
    }
}

}  // namespace
}  // namespace ravelbox::test
