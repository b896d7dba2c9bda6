// Thousands of damaged and random inputs through every stream decoder: each must end in data or
// a failure, within a bound on the output taken, without crashing, hanging or allocating without
// limit; a failure stays failed and an end stays an end.
#include <gtest/gtest.h>

#include <random>

#include "decoder_test_util.h"
#include "codecs/lzma.h"

namespace ravelbox {
namespace {

using test::CountingReader;
using test::pipe_through;
using test::TempDir;

constexpr int kRunsPerDecoder = 3000;
constexpr std::uint64_t kOutputLimit = 1 << 20;
// Enough for every preset the tools use here; a damaged header asking for more fails cleanly.
constexpr std::uint64_t kLzmaMemLimit = 32 << 20;

struct Target {
    const char* name;
    StreamCompression compression;
    std::vector<const char*> commands;  // each makes a seed from standard input
};

void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

IoResult<std::unique_ptr<Reader>> open_target(StreamCompression compression, std::unique_ptr<Reader> source) {
    // The liblzma decoders get a limit fit for a test machine running several suites at once.
    if (compression == StreamCompression::Xz) return open_lzma_decoder(LzmaContainer::Xz, std::move(source), kLzmaMemLimit);
    if (compression == StreamCompression::Lzma)
        return open_lzma_decoder(LzmaContainer::Alone, std::move(source), kLzmaMemLimit);
    return open_decoder(compression, std::move(source));
}

std::vector<std::byte> mutate(const std::vector<std::byte>& seed, std::mt19937& rng) {
    std::vector<std::byte> out = seed;
    auto pick = [&](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 6) {
        case 0:  // bit flip
            if (!out.empty()) out[pick(out.size())] ^= std::byte{static_cast<std::uint8_t>(1u << (rng() % 8))};
            break;
        case 1:  // byte change, biased toward the headers at the front
            if (!out.empty()) out[pick(rng() % 2 ? std::min<std::size_t>(out.size(), 32) : out.size())] =
                std::byte{static_cast<std::uint8_t>(rng())};
            break;
        case 2:  // truncation
            out.resize(pick(out.size() + 1));
            break;
        case 3: {  // inserted junk
            std::vector<std::byte> junk(1 + pick(64));
            for (auto& b : junk) b = std::byte{static_cast<std::uint8_t>(rng())};
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)), junk.begin(), junk.end());
            break;
        }
        case 4: {  // a stretch repeated
            if (out.size() < 2) break;
            const std::size_t from = pick(out.size() - 1);
            const std::size_t len = 1 + pick(std::min<std::size_t>(out.size() - from, 256));
            std::vector<std::byte> piece(out.begin() + static_cast<std::ptrdiff_t>(from),
                                         out.begin() + static_cast<std::ptrdiff_t>(from + len));
            out.insert(out.begin() + static_cast<std::ptrdiff_t>(pick(out.size() + 1)), piece.begin(), piece.end());
            break;
        }
        case 5:  // a 32-bit field set to an extreme
            if (out.size() >= 4) {
                const std::size_t at = pick(out.size() - 3);
                const std::uint8_t v = rng() % 2 ? 0xFF : 0x00;
                for (int i = 0; i < 4; ++i) out[at + i] = std::byte{v};
            }
            break;
        }
    }
    return out;
}

// Reads everything with varied read sizes, checking that a failure and an end both stick.
void drain(StreamCompression compression, std::vector<std::byte> input, std::mt19937& rng) {
    const std::size_t max_read = rng() % 3 == 0 ? 1 + rng() % 300 : SIZE_MAX;
    auto decoder = open_target(compression, std::make_unique<CountingReader>(std::move(input), max_read));
    if (!decoder) return;
    static constexpr std::size_t kChunks[] = {7, 512, 4096, 65536};
    std::vector<std::byte> buf(kChunks[rng() % std::size(kChunks)]);
    std::uint64_t total = 0;
    for (;;) {
        auto n = (*decoder)->read(buf);
        if (!n) {
            auto again = (*decoder)->read(buf);
            EXPECT_FALSE(again) << "a read after a failure succeeded";
            return;
        }
        ASSERT_LE(*n, buf.size());
        if (*n == 0) {
            auto again = (*decoder)->read(buf);
            EXPECT_TRUE(again && *again == 0) << "a read after the end gave data or failed";
            return;
        }
        total += *n;
        if (total >= kOutputLimit) return;
    }
}

class DecoderFuzz : public ::testing::TestWithParam<Target> {};

TEST_P(DecoderFuzz, SurvivesDamagedAndRandomInput) {
    const Target& target = GetParam();
    TempDir dir;
    std::vector<std::vector<std::byte>> seeds;
    const std::string small = test::pseudo_random(3'000, 5, true);
    const std::string mixed = test::pseudo_random(20'000, 6, true) + test::pseudo_random(4'000, 7);
    for (const char* command : target.commands) {
        seeds.push_back(pipe_through(dir, command, small));
        auto two = pipe_through(dir, command, mixed);
        const auto tail = pipe_through(dir, command, small);
        two.insert(two.end(), tail.begin(), tail.end());
        seeds.push_back(std::move(two));
    }
    std::mt19937 rng(static_cast<std::uint32_t>(target.compression) * 7919u + 17u);
    for (int run = 0; run < kRunsPerDecoder; ++run) {
        std::vector<std::byte> input;
        if (run % 10 == 9) {
            // Random bytes, sometimes behind the seed's first bytes so the header parse passes.
            input.resize(rng() % 2048);
            for (auto& b : input) b = std::byte{static_cast<std::uint8_t>(rng())};
            if (run % 20 == 19) {
                const auto& seed = seeds[rng() % seeds.size()];
                input.insert(input.begin(), seed.begin(), seed.begin() + std::min<std::ptrdiff_t>(seed.size(), 16));
            }
        } else {
            input = mutate(seeds[rng() % seeds.size()], rng);
        }
        drain(target.compression, std::move(input), rng);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(
    AllDecoders, DecoderFuzz,
    ::testing::Values(Target{"gzip", StreamCompression::Gzip, {"gzip -c", "gzip -1 -c"}},
                      Target{"bzip2", StreamCompression::Bzip2, {"bzip2 -1 -c"}},
                      // Small dictionaries: the decoder allocates the whole dictionary for every input.
                      Target{"xz", StreamCompression::Xz,
                             {"xz --lzma2=dict=64KiB -c", "xz -T2 --block-size=4096 --lzma2=dict=64KiB -c",
                              "xz --check=sha256 --delta=dist=2 --lzma2=dict=64KiB -c",
                              "xz --format=lzma --lzma1=dict=64KiB -c"}},
                      Target{"lzma", StreamCompression::Lzma, {"xz --format=lzma --lzma1=dict=64KiB -c"}},
                      Target{"zstd", StreamCompression::Zstd, {"zstd -q -c", "zstd -q --no-check -c"}},
                      Target{"lz4", StreamCompression::Lz4, {"lz4 -q -c", "lz4 -q --content-size -BD -B4 -c"}},
                      Target{"brotli", StreamCompression::Brotli, {"brotli -c", "brotli -q 4 -c"}}),
    [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ravelbox
