#include "compress/levels.h"

#include <unistd.h>

#include <algorithm>
#include <array>

namespace ravelbox {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

constexpr std::array<LevelSettings, 4> kLevels{{
    // deflate, brotli, zstd, xz, bzip2 block, zstd block
    {2, 3, 1, 3, 5, 2 * kMiB},    // store
    {2, 3, 1, 3, 5, 2 * kMiB},    // fast
    {6, 6, 6, 6, 9, 8 * kMiB},    // normal
    {9, 11, 19, 9, 9, 32 * kMiB}, // best
}};

// liblzma's own figures for its presets: dictionary in KiB, encoder memory in MiB.
constexpr std::array<std::uint32_t, 10> kXzDictionaryKiB{256, 1024, 2048, 4096, 4096, 8192, 8192, 16384, 32768, 65536};
constexpr std::array<std::uint32_t, 10> kXzMemoryMiB{3, 9, 17, 32, 48, 94, 94, 186, 370, 674};

}  // namespace

LevelSettings level_settings(CompressLevel level) {
    return kLevels[std::min<std::size_t>(static_cast<std::size_t>(level), kLevels.size() - 1)];
}

XzPreset xz_preset(std::uint32_t preset) {
    const std::size_t i = std::min<std::size_t>(preset, kXzDictionaryKiB.size() - 1);
    return {kXzDictionaryKiB[i] * 1024u, std::uint64_t{kXzMemoryMiB[i]} * kMiB};
}

unsigned processors_online() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(std::min<long>(n, 65'536)) : 2;
}

unsigned encoder_threads(std::uint64_t size, std::uint64_t block, std::uint64_t memory, unsigned processors) {
    const std::uint64_t cpus = processors == 0 ? 2 : processors;
    // Twice the block, computed without overflow for any block size.
    const std::uint64_t half_quotient = size / std::max<std::uint64_t>(block, 1);
    const std::uint64_t quotient = half_quotient / 2;
    const std::uint64_t by_size = quotient == 0 ? 0 : quotient - 1;
    const std::uint64_t by_memory = kEncoderMemoryBudget / std::max<std::uint64_t>(memory, 1);
    const std::uint64_t n = std::min(by_size, by_memory);
    if (n == 0) return 1;
    return static_cast<unsigned>(std::min<std::uint64_t>({n, cpus, kMaxEncoderThreads}));
}

unsigned encoder_threads(std::uint64_t size, std::uint64_t block, std::uint64_t memory) {
    return encoder_threads(size, block, memory, processors_online());
}

}  // namespace ravelbox
