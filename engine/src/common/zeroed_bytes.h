// A byte buffer that reads as zeros without being cleared: the allocator hands out fresh pages
// already zeroed, so a large window or model costs only the pages the data reaches.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace ravelbox {

struct FreeBytes {
    void operator()(std::byte* p) const { std::free(p); }
};

using ZeroedBytes = std::unique_ptr<std::byte[], FreeBytes>;

// Null when the memory cannot be had.
inline ZeroedBytes allocate_zeroed(std::size_t size) {
    return ZeroedBytes(static_cast<std::byte*>(std::calloc(size, 1)));
}

}  // namespace ravelbox
