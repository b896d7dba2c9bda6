#include "codecs/ppmd_unit_heap.h"

namespace ravelbox {
namespace {

constexpr std::array<std::uint8_t, PpmdUnitHeap::kNumIndexes> make_indx2units() {
    std::array<std::uint8_t, PpmdUnitHeap::kNumIndexes> t{};
    unsigned k = 0;
    for (unsigned i = 0; i < t.size(); ++i) {
        k += i >= 12 ? 4 : (i >> 2) + 1;
        t[i] = static_cast<std::uint8_t>(k);
    }
    return t;
}

constexpr std::array<std::uint8_t, 128> make_units2indx() {
    std::array<std::uint8_t, 128> t{};
    const auto i2u = make_indx2units();
    unsigned indx = 0;
    for (unsigned nu = 1; nu <= 128; ++nu) {
        if (nu > i2u[indx]) ++indx;
        t[nu - 1] = static_cast<std::uint8_t>(indx);
    }
    return t;
}

// While variant H glues, its free blocks form a ring with a sentinel just past the units area:
// Stamp (u16, 0 when free) NU (u16) Next (u32) Prev (u32).
constexpr std::uint32_t kRingStamp = 0, kRingNu = 2, kRingNext = 4, kRingPrev = 8;

}  // namespace

const std::array<std::uint8_t, PpmdUnitHeap::kNumIndexes> PpmdUnitHeap::kIndx2Units = make_indx2units();
const std::array<std::uint8_t, 128> PpmdUnitHeap::kUnits2Indx = make_units2indx();

bool PpmdUnitHeap::allocate_heap(Variant variant, std::uint32_t size, std::uint32_t base) {
    const std::uint64_t capacity = std::uint64_t{base} + size + 2 * kUnitSize;
    if (capacity > UINT32_MAX) return false;
    // calloc: the pages are only touched as the model grows into them.
    memory_ = allocate_zeroed(static_cast<std::size_t>(capacity));
    if (!memory_) return false;
    variant_ = variant;
    capacity_ = static_cast<std::uint32_t>(capacity);
    scalar_limit_ = capacity_ - 4;
    size_ = size;
    base_ = base;
    return true;
}

void PpmdUnitHeap::reset_heap() {
    free_list_.fill(0);
    stamps_.fill(0);
    text_ = base_;
    hi_unit_ = text_ + size_;
    lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    glue_count_ = 0;
}

void PpmdUnitHeap::split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx) {
    const unsigned nu = i2u(old_indx) - i2u(new_indx);
    ptr += u2b(i2u(new_indx));
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
        const unsigned k = i2u(--i);
        insert_node(ptr + u2b(k), nu - k - 1);
    }
    insert_node(ptr, i);
}

void PpmdUnitHeap::insert_free_span(std::uint32_t node, std::uint32_t nu) {
    for (; nu > 128; nu -= 128, node += u2b(128)) insert_node(node, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
        const unsigned k = i2u(--i);
        insert_node(node + u2b(k), nu - k - 1);
    }
    insert_node(node, i);
}

void PpmdUnitHeap::glue_free_blocks() {
    if (variant_ == Variant::H) glue_ring();
    else glue_chain();
}

// Variant H: every free block goes into one ring, each in front of the ones before it, so the ring
// is walked from the last block of the largest size back to the first block of the smallest; a
// merged block stays below 0x10000 units.
void PpmdUnitHeap::glue_ring() {
    glue_count_ = 255;
    stamps_.fill(0);

    const std::uint32_t head = heap_end();
    store16(head + kRingStamp, 1);
    store32(head + kRingNext, head);
    store32(head + kRingPrev, head);
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        const auto nu = static_cast<std::uint16_t>(i2u(i));
        std::uint32_t next = free_list_[i];
        free_list_[i] = 0;
        while (next != 0 && !broken_) {
            const std::uint32_t node = next;
            next = load32(node + kNodeNext);
            const std::uint32_t first = load32(head + kRingNext);
            store32(node + kRingNext, first);
            store32(node + kRingPrev, head);
            store32(first + kRingPrev, node);
            store32(head + kRingNext, node);
            store16(node + kRingStamp, 0);
            store16(node + kRingNu, nu);
        }
    }
    // The unused gap between the two ends of the units area is not free for glueing.
    if (lo_unit_ != hi_unit_) store16(lo_unit_ + kRingStamp, 1);

    // Each block swallows the free blocks that follow it in memory.
    for (std::uint32_t n = load32(head + kRingNext); n != head && !broken_; n = load32(n + kRingNext)) {
        std::uint32_t nu = load16(n + kRingNu);
        for (;;) {
            const std::uint32_t n2 = n + nu * kUnitSize;
            nu += load16(n2 + kRingNu);
            if (load16(n2 + kRingStamp) != 0 || nu >= 0x10000 || broken_) break;
            const std::uint32_t prev = load32(n2 + kRingPrev), next = load32(n2 + kRingNext);
            store32(prev + kRingNext, next);
            store32(next + kRingPrev, prev);
            store16(n + kRingNu, static_cast<std::uint16_t>(nu));
        }
    }

    // The glued blocks go back into the lists, cut into sizes the lists hold.
    for (std::uint32_t n = load32(head + kRingNext); n != head && !broken_;) {
        const std::uint32_t next = load32(n + kRingNext);
        insert_free_span(n, load16(n + kRingNu));
        n = next;
    }
}

// Variant I: every free block, list by list, swallows the free blocks that follow it in memory;
// then the merged runs are filed again. A zero stamp at LoUnit stops a run at the unallocated gap;
// the top unit is always the root context.
void PpmdUnitHeap::glue_chain() {
    glue_count_ = 1u << 13;
    stamps_.fill(0);
    if (lo_unit_ != hi_unit_) store32(lo_unit_, 0);

    std::uint32_t head = 0;
    std::uint32_t prev = 0;  // the node whose Next links the chain; 0: head itself
    auto link = [&](std::uint32_t value) {
        if (prev == 0) head = value;
        else store32(prev + kNodeNext, value);
    };
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        std::uint32_t next = free_list_[i];
        free_list_[i] = 0;
        while (next != 0 && !broken_) {
            const std::uint32_t node = next;
            std::uint32_t nu = load32(node + kNodeNu);
            link(next);
            next = load32(node + kNodeNext);
            if (nu == 0) continue;
            prev = node;
            for (;;) {
                const std::uint32_t node2 = node + u2b(nu);
                if (node2 < node || load32(node2) != kEmptyNode || broken_) break;
                const std::uint32_t nu2 = load32(node2 + kNodeNu);
                if (nu2 == 0 || nu2 > size_ / kUnitSize) {
                    broken_ = true;
                    break;
                }
                nu += nu2;
                store32(node2 + kNodeNu, 0);
                store32(node + kNodeNu, nu);
            }
        }
    }
    link(0);

    for (std::uint32_t n = head; n != 0 && !broken_;) {
        const std::uint32_t node = n;
        n = load32(node + kNodeNext);
        const std::uint32_t nu = load32(node + kNodeNu);
        if (nu != 0) insert_free_span(node, nu);
    }
}

std::uint32_t PpmdUnitHeap::alloc_units_rare(unsigned indx) {
    if (glue_count_ == 0) {
        glue_free_blocks();
        if (free_list_[indx] != 0) return remove_node(indx);
    }
    unsigned i = indx;
    do {
        if (++i == kNumIndexes) {
            // No larger block either: take the units from the top of the text area.
            const std::uint32_t num_bytes = u2b(i2u(indx));
            --glue_count_;
            if (units_start_ - text_ > num_bytes) {
                units_start_ -= num_bytes;
                return units_start_;
            }
            return 0;
        }
    } while (free_list_[i] == 0);
    const std::uint32_t block = remove_node(i);
    split_block(block, i, indx);
    return block;
}

std::uint32_t PpmdUnitHeap::shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu) {
    const unsigned i0 = u2i(old_nu);
    const unsigned i1 = u2i(new_nu);
    if (i0 == i1) return old_ptr;
    if (free_list_[i1] != 0) {
        const std::uint32_t ptr = remove_node(i1);
        copy_bytes(ptr, old_ptr, u2b(new_nu));
        insert_node(old_ptr, i0);
        return ptr;
    }
    split_block(old_ptr, i0, i1);
    return old_ptr;
}

void PpmdUnitHeap::special_free_unit(std::uint32_t ptr) {
    if (ptr != units_start_) {
        insert_node(ptr, 0);
    } else {
        store32(ptr, kEmptyNode);
        units_start_ += kUnitSize;
    }
}

std::uint32_t PpmdUnitHeap::move_units_up(std::uint32_t old_ptr, unsigned nu) {
    const unsigned indx = u2i(nu);
    if (old_ptr > units_start_ + 16 * 1024 || old_ptr > free_list_[indx]) return old_ptr;
    const std::uint32_t ptr = remove_node(indx);
    copy_bytes(ptr, old_ptr, u2b(nu));
    if (old_ptr != units_start_) insert_node(old_ptr, indx);
    else units_start_ += u2b(i2u(indx));
    return ptr;
}

void PpmdUnitHeap::expand_text_area() {
    std::array<std::uint32_t, kNumIndexes> count{};
    if (lo_unit_ != hi_unit_) store32(lo_unit_, 0);
    std::uint32_t node = units_start_;
    while (!broken_ && load32(node) == kEmptyNode) {
        const std::uint32_t nu = load32(node + kNodeNu);
        if (nu == 0 || nu > 128) {
            broken_ = true;
            break;
        }
        store32(node, 0);
        ++count[u2i(nu)];
        node += u2b(nu);
    }
    units_start_ = node;
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        std::uint32_t prev = 0;  // 0: the list head
        while (count[i] != 0 && !broken_) {
            const std::uint32_t n = prev == 0 ? free_list_[i] : load32(prev + kNodeNext);
            if (n == 0) {
                broken_ = true;
                break;
            }
            if (load32(n) == 0) {
                const std::uint32_t after = load32(n + kNodeNext);
                if (prev == 0) free_list_[i] = after;
                else store32(prev + kNodeNext, after);
                --count[i];
                --stamps_[i];
            } else {
                prev = n;
            }
        }
    }
}

std::uint32_t PpmdUnitHeap::used_memory() const {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) v += stamps_[i] * i2u(i);
    return size_ - (hi_unit_ - lo_unit_) - (units_start_ - text_) - u2b(v);
}

}  // namespace ravelbox
