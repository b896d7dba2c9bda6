/*
 * Turns a CompressLevel into each coder's own settings through the method table, and works out how
 * many threads an encoder gets. The thread count is the least of what the input size, memory
 * budget, processors and fixed cap allow, but at least 1.
 */
#include "codecs/encoder_levels.h"

#include <algorithm>
#include <array>

#include "codecs/method_table.h"
#include "common/workers.h"

namespace ravelbox {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

// liblzma's own figures for its presets: dictionary in KiB, encoder memory in MiB.
constexpr std::array<std::uint32_t, 10> kXzDictionaryKiB{256, 1024, 2048, 4096, 4096, 8192, 8192, 16384, 32768, 65536};
constexpr std::array<std::uint32_t, 10> kXzMemoryMiB{3, 9, 17, 32, 48, 94, 94, 186, 370, 674};

int row_level(Method method, CompressLevel level) { return static_cast<int>(method_info(method).levels.at(level)); }

}  // namespace

LevelSettings level_settings(CompressLevel level) {
    // Kept in a variable because the zstd level also determines the worker block size.
    const int zstd = row_level(Method::Zstd, level);
    return {row_level(Method::Deflate, level),
            row_level(Method::Brotli, level),
            zstd,
            static_cast<std::uint32_t>(row_level(Method::Xz, level)),
            row_level(Method::Bzip2, level),
            zstd_worker_block(zstd)};
}

std::uint64_t zstd_worker_block(int zstd_level) {
    if (zstd_level <= 1) return 2 * kMiB;
    if (zstd_level <= 6) return 8 * kMiB;
    return 32 * kMiB;
}

XzPreset xz_preset(std::uint32_t preset) {
    // The clamp keeps the index inside both tables. Preset 6 gives an 8 MiB dictionary and 94 MiB
    // per thread.
    const std::size_t i = std::min<std::size_t>(preset, kXzDictionaryKiB.size() - 1);
    return {kXzDictionaryKiB[i] * 1024u, std::uint64_t{kXzMemoryMiB[i]} * kMiB};
}

unsigned encoder_threads(std::uint64_t size, std::uint64_t block, std::uint64_t memory, unsigned processors) {
    const std::uint64_t cpus = processors == 0 ? kProcessorsWhenUnknown : processors;
    // Twice the block, computed without overflow for any block size.
    const std::uint64_t half_quotient = size / std::max<std::uint64_t>(block, 1);
    const std::uint64_t quotient = half_quotient / 2;
    // One less than the number of double blocks: 48 MiB in 8 MiB blocks gives 6, then 3, then 2
    // threads, while 40 MiB gives 5, 2 and 1. The test for 0 keeps the unsigned subtraction from
    // wrapping.
    const std::uint64_t by_size = quotient == 0 ? 0 : quotient - 1;
    // At 674 MiB per thread the 1.5 GiB budget allows two threads.
    const std::uint64_t by_memory = kEncoderMemoryBudget / std::max<std::uint64_t>(memory, 1);
    const std::uint64_t n = std::min(by_size, by_memory);
    // Small input, or a thread that alone exceeds the budget, still gets one thread.
    if (n == 0) return 1;
    return static_cast<unsigned>(std::min<std::uint64_t>({n, cpus, kMaxEncoderThreads}));
}

unsigned encoder_threads(std::uint64_t size, std::uint64_t block, std::uint64_t memory) {
    return encoder_threads(size, block, memory, processors_for_process());
}

}  // namespace ravelbox
