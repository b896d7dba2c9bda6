#include "compress/sevenz_settings.h"

#include <unistd.h>

#include <algorithm>

namespace ravelbox {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kThreadMemoryBudget = 1'610'612'736;

struct Preset {
    std::uint32_t number;
    std::uint64_t dictionary;
    std::uint64_t memory;
};

Preset preset_of(CompressLevel level) {
    switch (level) {
    case CompressLevel::Best: return {9, 64 * kMiB, 674 * kMiB};
    case CompressLevel::Normal: return {6, 8 * kMiB, 94 * kMiB};
    default: return {3, 4 * kMiB, 32 * kMiB};
    }
}

}  // namespace

unsigned sevenz_encoder_threads(std::uint64_t size, std::uint64_t block, std::uint64_t memory) {
    const std::uint64_t b2 = 2 * std::max<std::uint64_t>(block, 1);
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const std::uint64_t cpus = online > 0 ? static_cast<std::uint64_t>(online) : 2;
    const std::uint64_t by_memory = kThreadMemoryBudget / std::max<std::uint64_t>(memory, 1);
    const std::uint64_t quotient = size / b2;
    const std::uint64_t by_size = quotient == 0 ? 0 : quotient - 1;
    const std::uint64_t n = std::min(by_size, by_memory);
    if (n == 0) return 1;
    return static_cast<unsigned>(std::min<std::uint64_t>({n, cpus, 8}));
}

SevenzLzma2Settings sevenz_lzma2_settings(CompressLevel level, std::uint64_t total) {
    const Preset preset = preset_of(level);
    SevenzLzma2Settings s;
    lzma_lzma_preset(&s.options, preset.number);
    if (preset.number == 3) {
        s.options.mode = LZMA_MODE_FAST;
        s.options.mf = LZMA_MF_HC4;
        s.options.nice_len = 273;
        s.options.depth = 48;
    } else {
        s.options.mode = LZMA_MODE_NORMAL;
        s.options.mf = LZMA_MF_BT4;
        s.options.nice_len = 64;
        s.options.depth = 0;
    }
    s.options.lc = 3;
    s.options.lp = 0;
    s.options.pb = 2;
    // The smallest power of two that holds the whole job, within [64 KiB, D].
    std::uint64_t dictionary = 1;
    while (dictionary < total && dictionary < preset.dictionary) dictionary <<= 1;
    dictionary = std::clamp<std::uint64_t>(dictionary, 65'536, preset.dictionary);
    s.options.dict_size = static_cast<std::uint32_t>(dictionary);
    const std::uint64_t memory = preset.memory * dictionary / preset.dictionary + 4 * kMiB;
    s.threads = sevenz_encoder_threads(total, preset.dictionary, memory);
    s.chunk_size = static_cast<std::size_t>(preset.dictionary);
    return s;
}

}  // namespace ravelbox
