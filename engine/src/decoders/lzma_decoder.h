// xz and legacy .lzma through liblzma.
#pragma once

#include <cstdint>
#include <memory>

#include "reader.h"

namespace ravelbox {

enum class LzmaContainer : std::uint8_t {
    Xz,    // .xz streams (concatenated ones read as one) and legacy .lzma data
    Alone  // legacy .lzma data only
};

// Half the physical memory: a crafted header asking for a larger dictionary fails with
// "memory limit reached" instead of exhausting the machine.
std::uint64_t lzma_memory_limit();

// `memlimit` is the most memory the decoder may take; open_decoder passes lzma_memory_limit().
IoResult<std::unique_ptr<Reader>> open_lzma_decoder(LzmaContainer container, std::unique_ptr<Reader> source,
                                                    std::uint64_t memlimit);

}  // namespace ravelbox
