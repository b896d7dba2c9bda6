// The most memory one decoder may take for its dictionary, model or window, and the machine's memory.
#pragma once

#include <cstdint>

namespace ravelbox {

// Half the physical memory: a crafted header asking for a larger dictionary fails with a clear
// limit error instead of exhausting the machine. 1 GiB when the system gives no answer, which is
// more than any compression preset needs.
std::uint64_t decoder_memory_limit();

// The machine's physical memory; 2 GiB when the system gives no answer.
std::uint64_t physical_memory();

}  // namespace ravelbox
