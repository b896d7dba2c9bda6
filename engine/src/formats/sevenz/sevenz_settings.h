// How the 7z target sets up LZMA2 for a job: the level's preset, a dictionary no larger than the
// job needs, and the worker threads its memory allows.
#pragma once

#include <lzma.h>

#include <cstdint>

#include "ravelbox/compress.h"

namespace ravelbox {

// 2^19 SHA-256 rounds make the AES key, the strength readers expect of new archives.
inline constexpr std::uint32_t kSevenzWritePower = 19;

struct SevenzLzma2Settings {
    lzma_options_lzma options{};
    unsigned threads = 1;
    // The preset's dictionary size D: the chunk of each worker.
    std::size_t chunk_size = 0;
};

// For `fast`, `normal` and `best` (presets 3, 6, 9) and the job's total input bytes.
SevenzLzma2Settings sevenz_lzma2_settings(CompressLevel level, std::uint64_t total);

}  // namespace ravelbox
