// An allocator for liblzma that keeps the large blocks it gets back and hands them out again.
// The threaded .xz decoder takes an input buffer, an output buffer and a dictionary for every
// block and frees them when the block is done; through the C library each such buffer is fresh
// memory that faults in page by page, hundreds of thousands of faults for a large archive. Large
// blocks are mapped directly, so that what is not kept for reuse leaves the process at once.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ravelbox {

class RecyclingLzmaAllocator {
public:
    // At most `keep_bytes` of freed large blocks are kept for reuse; the rest go back at once.
    explicit RecyclingLzmaAllocator(std::size_t keep_bytes);
    ~RecyclingLzmaAllocator();
    RecyclingLzmaAllocator(const RecyclingLzmaAllocator&) = delete;
    RecyclingLzmaAllocator& operator=(const RecyclingLzmaAllocator&) = delete;

    // For lzma_stream::allocator; valid while this object lives. Safe for liblzma's threads.
    const lzma_allocator* get() const { return &callbacks_; }

    // Blocks this size or larger are recycled; smaller ones are the C library's business.
    static constexpr std::size_t kLargeBlock = 256 * 1024;

    void* allocate(std::size_t bytes);
    void release(void* block);
    std::size_t idle_bytes() const;

private:
    static void* alloc_callback(void* self, std::size_t count, std::size_t size);
    static void free_callback(void* self, void* block);

    mutable std::mutex mutex_;
    std::unordered_map<void*, std::size_t> lent_;  // large blocks handed out, by their true size
    std::vector<std::pair<std::size_t, void*>> idle_;
    std::size_t idle_bytes_ = 0;
    std::size_t keep_bytes_;
    lzma_allocator callbacks_{};
};

}  // namespace ravelbox
