#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "codecs/ppmd_unit_heap.h"

namespace ravelbox {
namespace {

// The heap as a model drives it: blocks taken and given back, each block in use marked the way a
// record's first bytes always are (never a free block's stamp).
class HeapProbe : public PpmdUnitHeap {
public:
    bool start(Variant variant, std::uint32_t size) {
        if (!allocate_heap(variant, size, variant == Variant::H ? 4 - (size & 3) : 0)) return false;
        reset_heap();
        return true;
    }
    std::uint32_t take(unsigned indx) {
        const std::uint32_t block = indx == 0 && (next_++ & 1) ? alloc_context() : alloc_units(indx);
        if (block != 0) store32(block, 0x0101);
        return block;
    }
    void give_back(std::uint32_t block, unsigned indx) { insert_node(block, indx); }
    static std::uint32_t bytes(unsigned indx) { return u2b(i2u(indx)); }
    std::uint32_t units_start() const { return units_start_; }
    std::uint32_t end() const { return heap_end(); }
    std::uint32_t peek(std::uint32_t off) const { return load32(off); }
    void poke(std::uint32_t off, std::uint32_t v) { store32(off, v); }

private:
    unsigned next_ = 0;
};

// Thousands of random takes and give-backs on a small heap, so it fills, glues its free blocks and
// fills again: every block it hands out lies inside the units area and overlaps no block in use.
// An allocator that glued a block in use into a free run, or split a block wrongly, would hand the
// same bytes out twice and corrupt the model without any error.
TEST(PpmdUnitHeap, BlocksNeverOverlapAcrossGlueing) {
    for (const auto variant : {PpmdUnitHeap::Variant::H, PpmdUnitHeap::Variant::I}) {
        for (const std::uint32_t size : {2048u, 20000u, 1u << 16}) {
            HeapProbe heap;
            ASSERT_TRUE(heap.start(variant, size));
            std::map<std::uint32_t, std::pair<std::uint32_t, unsigned>> live;  // start -> end, index
            std::vector<std::uint32_t> order;
            std::mt19937 rng(size);
            unsigned full = 0;
            for (int step = 0; step < 40000; ++step) {
                if (!live.empty() && rng() % 3 == 0) {
                    const std::size_t pick = rng() % order.size();
                    const std::uint32_t block = order[pick];
                    order[pick] = order.back();
                    order.pop_back();
                    heap.give_back(block, live.at(block).second);
                    live.erase(block);
                    continue;
                }
                const unsigned indx = rng() % 4 == 0 ? rng() % PpmdUnitHeap::kNumIndexes : rng() % 4;
                const std::uint32_t block = heap.take(indx);
                if (block == 0) {
                    ++full;
                    continue;
                }
                const std::uint32_t end = block + HeapProbe::bytes(indx);
                ASSERT_GE(block, heap.units_start()) << step;
                ASSERT_LE(end, heap.end()) << step;
                auto after = live.lower_bound(block);
                if (after != live.end()) {
                    ASSERT_LE(end, after->first) << "overlaps the next block, step " << step;
                }
                if (after != live.begin()) {
                    ASSERT_LE(std::prev(after)->second.first, block) << "overlaps the block before, step " << step;
                }
                live.emplace(block, std::make_pair(end, indx));
                order.push_back(block);
            }
            EXPECT_FALSE(heap.broken());
            EXPECT_GT(full, 0u) << "the heap never filled, so glueing went untested";
        }
    }
}

TEST(PpmdUnitHeap, AccessOutsideTheBufferMarksItBroken) {
    HeapProbe heap;
    ASSERT_TRUE(heap.start(PpmdUnitHeap::Variant::I, 4096));
    heap.poke(heap.end() - 4, 7);
    EXPECT_EQ(heap.peek(heap.end() - 4), 7u);
    EXPECT_FALSE(heap.broken());
    EXPECT_EQ(heap.peek(0xFFFFFFF0u), 0u);
    EXPECT_TRUE(heap.broken());

    HeapProbe other;
    ASSERT_TRUE(other.start(PpmdUnitHeap::Variant::H, 4096));
    other.poke(0xFFFFFFFFu, 1);  // dropped, not written past the buffer
    EXPECT_TRUE(other.broken());
}

}  // namespace
}  // namespace ravelbox
