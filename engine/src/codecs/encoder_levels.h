// What each CompressLevel means for every coder that writes a new archive (the numbers live in
// the method table's rows), and how many worker threads a multi-threaded coder may use.
#pragma once

#include <cstdint>

#include "ravelbox/compress.h"

namespace ravelbox {

// The settings of one level for each coder.
struct LevelSettings {
    int deflate;
    int brotli_quality;
    int zstd;
    std::uint32_t xz_preset;
    // bzip2 block size in units of 100 kB.
    int bzip2_block;
    // The amount of input each zstd worker should have before another one is worth starting.
    std::uint64_t zstd_block;
};

// `store` gives the same settings as `fast`: a stream target has no stored form.
LevelSettings level_settings(CompressLevel level);

// The input each zstd worker should have at zstd level `zstd_level` before another one is worth
// starting: more at the levels that compress harder.
std::uint64_t zstd_worker_block(int zstd_level);

// What an xz preset (0-9) takes: its dictionary, which the multi-threaded encoder also uses as its
// block size, and the memory one encoder thread needs.
struct XzPreset {
    std::uint32_t dictionary;
    std::uint64_t memory_per_thread;
};

// Presets above 9 are taken as 9.
XzPreset xz_preset(std::uint32_t preset);

// Memory all the encoder threads of one coder may take together.
inline constexpr std::uint64_t kEncoderMemoryBudget = 1'610'612'736;  // 1.5 GiB
inline constexpr unsigned kMaxEncoderThreads = 8;

// Threads (1-8) for a coder that cuts `size` bytes of input into blocks of `block` bytes, each
// thread taking `memory` bytes: a second thread only from six blocks of input on, and never more
// than the processors this process may use (common/workers), 8, or what fits in
// kEncoderMemoryBudget.
unsigned encoder_threads(std::uint64_t size, std::uint64_t block, std::uint64_t memory);
// The same rule for a given processor count (0: unknown).
unsigned encoder_threads(std::uint64_t size, std::uint64_t block, std::uint64_t memory, unsigned processors);

}  // namespace ravelbox
