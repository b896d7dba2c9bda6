#include "codecs/lzma_allocator.h"

#include <sys/mman.h>

#include <cstdlib>
#include <limits>

namespace ravelbox {
namespace {

// Large blocks are mapped and unmapped directly, so that memory the decoder gives back leaves the
// process at once instead of staying in the C library's arenas (where a second decoder, on other
// threads, would not find it and the process would grow).
void* map_block(std::size_t bytes) {
    void* block = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void unmap_block(void* block, std::size_t bytes) { (void)::munmap(block, bytes); }

}  // namespace

RecyclingLzmaAllocator::RecyclingLzmaAllocator(std::size_t keep_bytes) : keep_bytes_(keep_bytes) {
    callbacks_.alloc = &RecyclingLzmaAllocator::alloc_callback;
    callbacks_.free = &RecyclingLzmaAllocator::free_callback;
    callbacks_.opaque = this;
}

RecyclingLzmaAllocator::~RecyclingLzmaAllocator() {
    for (auto& [size, block] : idle_) unmap_block(block, size);
    // Blocks still lent belong to a decoder that was not ended; they go with it.
    for (auto& [block, size] : lent_) unmap_block(block, size);
}

void* RecyclingLzmaAllocator::allocate(std::size_t bytes) {
    if (bytes < kLargeBlock) return std::malloc(bytes == 0 ? 1 : bytes);
    {
        std::scoped_lock lock(mutex_);
        // The smallest idle block that fits and wastes at most half of what is asked.
        auto best = idle_.end();
        for (auto it = idle_.begin(); it != idle_.end(); ++it) {
            if (it->first >= bytes && it->first - bytes <= bytes / 2 && (best == idle_.end() || it->first < best->first))
                best = it;
        }
        if (best != idle_.end()) {
            const auto [size, block] = *best;
            *best = idle_.back();
            idle_.pop_back();
            idle_bytes_ -= size;
            lent_.emplace(block, size);
            return block;
        }
    }
    void* block = map_block(bytes);
    if (!block) return nullptr;
    std::scoped_lock lock(mutex_);
    lent_.emplace(block, bytes);
    return block;
}

void RecyclingLzmaAllocator::release(void* block) {
    if (!block) return;
    std::size_t size = 0;
    {
        std::scoped_lock lock(mutex_);
        const auto it = lent_.find(block);
        if (it == lent_.end()) {
            // A small block, or one the C library gave before this allocator was in place.
            std::free(block);
            return;
        }
        size = it->second;
        lent_.erase(it);
        if (idle_bytes_ + size <= keep_bytes_) {
            idle_.emplace_back(size, block);
            idle_bytes_ += size;
            return;
        }
    }
    unmap_block(block, size);
}

std::size_t RecyclingLzmaAllocator::idle_bytes() const {
    std::scoped_lock lock(mutex_);
    return idle_bytes_;
}

void* RecyclingLzmaAllocator::alloc_callback(void* self, std::size_t count, std::size_t size) {
    if (size != 0 && count > std::numeric_limits<std::size_t>::max() / size) return nullptr;
    return static_cast<RecyclingLzmaAllocator*>(self)->allocate(count * size);
}

void RecyclingLzmaAllocator::free_callback(void* self, void* block) {
    static_cast<RecyclingLzmaAllocator*>(self)->release(block);
}

}  // namespace ravelbox
