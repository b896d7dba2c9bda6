// Thousands of damaged tar archives: mutated headers (with their checksums made right again, so
// the damage reaches the fields behind them), pax records, sparse maps and base-256 fields. The
// reader must never crash, hang or allocate without bound, and it must read the same entries
// whether it passes over data by seeking or by reading.
#include <gtest/gtest.h>

#include <random>

#include "formats/tar/tar_fields.h"
#include "formats/tar/tar_reader.h"
#include "support/test_support.h"
#include "formats/tar/tar_craft.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDataCap = 1 << 20;  // expanded bytes read per archive, holes included

struct Outcome {
    std::vector<std::string> paths;
    std::string failure;
    bool operator==(const Outcome&) const = default;
};

enum class Consume { Skip, ReadData, ReadPieces };

Outcome consume(TarReader& reader, Consume how) {
    Outcome out;
    std::uint64_t budget = kDataCap;
    std::array<std::byte, 8192> buf;
    for (int guard = 0; guard < 100000; ++guard) {
        auto entry = reader.next();
        if (!entry) {
            out.failure = entry.error().text();
            return out;
        }
        if (*entry == nullptr) return out;
        out.paths.push_back((*entry)->path);
        const std::uint64_t size = (*entry)->size;
        std::uint64_t got = 0;
        while (how != Consume::Skip && budget > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(budget, buf.size()));
            std::uint64_t n = 0;
            if (how == Consume::ReadData) {
                auto r = reader.read_data(std::span(buf).first(want));
                if (!r) break;
                n = *r;
            } else {
                auto r = reader.read_piece(std::span(buf).first(want));
                if (!r) break;
                n = r->length;
            }
            if (n == 0) {
                EXPECT_EQ(got, size);  // a clean end of data comes exactly at the entry's size
                break;
            }
            EXPECT_LE(n, size - got);
            got += n;
            budget -= std::min(budget, n);
        }
    }
    ADD_FAILURE() << "reader did not end";
    return out;
}

// Seeds made by the tools and by hand: sparse maps of every kind, long names, base-256 fields.
std::vector<std::string> make_seeds() {
    TempDir dir;
    const fs::path root = dir / "src";
    fs::create_directories(root / "d");
    write_file(root / "d/a.txt", pseudo_random(700, 1, true));
    write_file(root / std::string(120, 'L'), "long");
    fs::create_symlink(std::string(130, 'T'), root / "link");
    write_file(root / "holes", "");
    fs::resize_file(root / "holes", 200000);
    run_ok("printf abc | dd of=holes bs=1 seek=70000 conv=notrunc 2>/dev/null", root);
    run_ok("printf xyz | dd of=holes bs=1 seek=150000 conv=notrunc 2>/dev/null", root);
    write_file(root / "old", "x");
    run_ok("touch -d @-1000 old", root);
    const std::string names = " d " + std::string(120, 'L') + " link holes old";
    std::vector<std::string> seeds;
    for (const char* options : {"--format=gnu --sparse", "--format=pax --sparse", "--format=pax --sparse --sparse-version=0.1",
                                "--format=pax --sparse --sparse-version=0.0", "--format=ustar"}) {
        const std::string list = std::string(options) == "--format=ustar" ? " d holes" : names;
        run_ok(std::string("tar ") + options + " -cf ../seed.tar" + list, root);
        seeds.push_back(read_file(dir / "seed.tar"));
    }
    std::vector<SparseChunk> map;
    std::string stored;
    for (std::uint64_t i = 0; i < 30; ++i) {
        map.push_back({i * 1000, 7});
        stored += "chunk" + std::to_string(i % 10) + "!";
    }
    std::string crafted = old_gnu_sparse(map, 40000, stored);
    crafted += craft_member({.type = 'g'}, pax_record("mtime", "12.5") + pax_record("path", "ignored"));
    crafted += craft_member({.type = 'x'}, pax_record("path", "pax/path") + pax_record("size", "4"));
    crafted += craft_header({.name = "sized-by-pax", .size = 0}) + padded("four");
    seeds.push_back(crafted + end_blocks());
    return seeds;
}

// Offsets of the blocks that hold a valid header in an undamaged archive.
std::vector<std::size_t> header_offsets(const std::string& archive) {
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at + 512 <= archive.size(); at += 512) {
        const auto block = as_bytes(std::string_view(archive).substr(at, 512));
        const tar::Block b(block.data(), 512);
        if (!tar::is_zero_block(b) && tar::checksum_matches(b)) out.push_back(at);
    }
    return out;
}

// The numeric fields worth damaging: mode, uid, gid, size, mtime, the old GNU real size and
// map slots.
constexpr std::pair<std::size_t, std::size_t> kNumericFields[] = {
    {100, 8}, {108, 8}, {116, 8}, {124, 12}, {136, 12}, {483, 12}, {386, 12}, {398, 12}, {410, 12}, {422, 12},
};

std::string mutate(const std::string& seed, const std::vector<std::size_t>& headers, std::mt19937& rng) {
    std::string s = seed;
    const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    static constexpr char kInteresting[] = {'\0', ' ', '\n', '=', ',', '0', '1', '7', '9', 'x', '\x80', '\xff', 'L', 'K', 'S', 'g'};
    const std::size_t header = headers[pick(headers.size())];
    bool reseal = rng() % 4 != 0;
    switch (rng() % 6) {
    case 0:  // random bytes anywhere
        for (int i = 0, n = 1 + static_cast<int>(pick(4)); i < n; ++i) s[pick(s.size())] = static_cast<char>(rng());
        reseal = false;
        break;
    case 1:  // an interesting byte inside a header
        s[header + pick(512)] = kInteresting[pick(sizeof kInteresting)];
        break;
    case 2: {  // a digit of a pax record, sparse map or numeric field changed
        std::vector<std::size_t> digits;
        for (std::size_t i = 0; i < s.size(); ++i)
            if (s[i] >= '0' && s[i] <= '9') digits.push_back(i);
        if (digits.empty()) break;
        const std::size_t at = digits[pick(digits.size())];
        s[at] = rng() % 3 == 0 ? kInteresting[pick(sizeof kInteresting)] : static_cast<char>('0' + pick(10));
        // Reseal the header the byte lies in, if it lies in one.
        const std::size_t block = at / 512 * 512;
        if (std::find(headers.begin(), headers.end(), block) != headers.end()) {
            std::string h = s.substr(block, 512);
            seal_header(h);
            s.replace(block, 512, h);
        }
        reseal = false;
        break;
    }
    case 3: {  // a numeric field in base-256, often huge or negative
        const auto [offset, length] = kNumericFields[pick(std::size(kNumericFields))];
        s[header + offset] = rng() % 2 ? '\x80' : '\xff';
        for (std::size_t i = 1; i < length; ++i) s[header + offset + i] = rng() % 3 == 0 ? static_cast<char>(rng()) : '\0';
        break;
    }
    case 4:  // the type flag
        s[header + 156] = kInteresting[pick(sizeof kInteresting)];
        break;
    default:  // cut short
        s.resize(pick(s.size()));
        reseal = false;
        break;
    }
    if (reseal && header + 512 <= s.size()) {
        std::string h = s.substr(header, 512);
        seal_header(h);
        s.replace(header, 512, h);
    }
    return s;
}

TEST(TarFuzz, MutatedArchivesNeverCrashOrDisagree) {
    const auto seeds = make_seeds();
    std::mt19937 rng(20261216);
    int failures = 0;
    for (const auto& seed : seeds) {
        const auto headers = header_offsets(seed);
        ASSERT_FALSE(headers.empty());
        for (int round = 0; round < 700; ++round) {
            const std::string archive = mutate(seed, headers, rng);
            auto source = memory_source(archive);
            TarReader seeking(*source);
            const Outcome skipped = consume(seeking, Consume::Skip);
            StreamOnly stream(memory_source(archive));
            TarReader reading(stream);
            const Outcome streamed = consume(reading, Consume::Skip);
            EXPECT_EQ(skipped, streamed) << "seed " << (&seed - seeds.data()) << " round " << round;
            auto again = memory_source(archive);
            TarReader reader(*again);
            consume(reader, round % 2 ? Consume::ReadData : Consume::ReadPieces);
            if (!skipped.failure.empty()) ++failures;
        }
    }
    // The mutations reach the failure paths, not only harmless bytes.
    EXPECT_GT(failures, 500);
}

TEST(TarFuzz, RandomBlocksAfterAValidHeader) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string archive = craft_member({.name = "first"}, "data");
        // A header of random bytes with a valid checksum, then random data.
        std::string header(512, '\0');
        for (auto& c : header) c = rng() % 2 ? static_cast<char>(rng()) : static_cast<char>('0' + rng() % 8);
        header[156] = "0125LKxgS7"[rng() % 10];
        seal_header(header);
        archive += header;
        for (int i = 0; i < 1500; ++i) archive += static_cast<char>(rng() % 4 == 0 ? rng() : '0' + rng() % 10);
        auto source = memory_source(archive);
        TarReader reader(*source);
        const Outcome outcome = consume(reader, Consume::ReadData);
        ASSERT_FALSE(outcome.paths.empty());
        EXPECT_EQ(outcome.paths[0], "first");
    }
}

}  // namespace
}  // namespace ravelbox::test
