/*
 * Picks the LZMA2 options, chunk size and thread count for a job from its compression level and
 * total input, shrinking the dictionary for small jobs and scaling the memory estimate per thread
 * to match.
 */
#include "formats/sevenz/sevenz_settings.h"

#include <algorithm>

#include "codecs/encoder_levels.h"

namespace ravelbox {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

struct Preset {
    std::uint32_t number;
    std::uint64_t dictionary;
    // Per thread, for a dictionary of the preset's full size.
    std::uint64_t memory;
};

Preset preset_of(CompressLevel level) {
    const std::uint32_t number = level_settings(level).xz_preset;
    const XzPreset preset = xz_preset(number);
    return {number, preset.dictionary, preset.memory_per_thread};
}

}  // namespace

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
    // A total of 3,000,000 with a preset dictionary of 8 MiB stops at 4 MiB; an empty job stops at
    // 1 and is raised to 64 KiB.
    dictionary = std::clamp<std::uint64_t>(dictionary, 65'536, preset.dictionary);
    s.options.dict_size = static_cast<std::uint32_t>(dictionary);
    // Multiplies before dividing so that the integer division loses little: half the dictionary
    // gives half the preset's memory plus 4 MiB.
    const std::uint64_t memory = preset.memory * dictionary / preset.dictionary + 4 * kMiB;
    s.threads = encoder_threads(total, preset.dictionary, memory);
    s.chunk_size = static_cast<std::size_t>(preset.dictionary);
    return s;
}

}  // namespace ravelbox
