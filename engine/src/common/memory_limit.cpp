#include "common/memory_limit.h"

#include <unistd.h>

namespace ravelbox {

std::uint64_t physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return std::uint64_t{2} << 30;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

std::uint64_t decoder_memory_limit() { return physical_memory() / 2; }

}  // namespace ravelbox
