// Set the decoders' memory limit for one test and put the normal rule back after it.
#pragma once

#include <cstdint>

#include "common/memory_limit.h"

namespace ravelbox::test {

class MemoryLimit {
public:
    explicit MemoryLimit(std::uint64_t bytes) { set_decoder_memory_limit(bytes); }
    ~MemoryLimit() { set_decoder_memory_limit(std::nullopt); }
    MemoryLimit(const MemoryLimit&) = delete;
    MemoryLimit& operator=(const MemoryLimit&) = delete;
};

}  // namespace ravelbox::test
