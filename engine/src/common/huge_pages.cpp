#include "common/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace ravelbox {

namespace {

// Below this, an array holds at most one whole huge page: not worth a system call.
constexpr std::size_t kLeast = std::size_t{4} << 20;

}  // namespace

void prefer_huge_pages(const void* data, std::size_t bytes) {
    if (bytes < kLeast) return;
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (at + page - 1) & ~(page - 1);
    const std::uintptr_t end = (at + bytes) & ~(page - 1);
    // Refused where the system has no huge pages for this memory: the array works as it is.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace ravelbox
