// The allocator that the threaded .xz decoder runs on: large blocks given back are handed out
// again (no fresh pages per block) within the kept amount. (Multi-block decoding through it is
// checked with the other decoders.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "codecs/lzma_allocator.h"

namespace ravelbox {
namespace {

constexpr std::size_t kLarge = RecyclingLzmaAllocator::kLargeBlock;

TEST(RecyclingLzmaAllocator, LargeBlocksComeBackWithinTheKeptAmount) {
    RecyclingLzmaAllocator allocator(3 * kLarge);
    void* a = allocator.allocate(2 * kLarge);
    ASSERT_NE(a, nullptr);
    std::memset(a, 0x5A, 2 * kLarge);
    allocator.release(a);
    EXPECT_EQ(allocator.idle_bytes(), 2 * kLarge);
    // A block that fits without wasting more than half of it is reused; a much smaller one is not.
    EXPECT_EQ(allocator.allocate(2 * kLarge - 100), a);
    EXPECT_EQ(allocator.idle_bytes(), 0u);
    void* b = allocator.allocate(kLarge);
    EXPECT_NE(b, a);
    allocator.release(a);
    // Over the kept amount: given back to the system, not kept.
    allocator.release(b);
    EXPECT_EQ(allocator.idle_bytes(), 3 * kLarge);
    void* c = allocator.allocate(4 * kLarge);
    allocator.release(c);
    EXPECT_EQ(allocator.idle_bytes(), 3 * kLarge);
    // Small blocks are the C library's, and so are blocks it lent before.
    void* small = allocator.allocate(100);
    ASSERT_NE(small, nullptr);
    allocator.release(small);
    allocator.release(std::malloc(10));
    allocator.release(nullptr);
    EXPECT_EQ(allocator.idle_bytes(), 3 * kLarge);
}

}  // namespace
}  // namespace ravelbox
