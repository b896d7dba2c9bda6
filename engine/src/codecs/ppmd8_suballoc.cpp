// The sub-allocator of the PPMd variant I model: 12-byte units handed out from the top and bottom
// of the units area, free blocks kept in one list per size and glued together when memory runs
// short. Its exact order of reuse decides when the model's memory fills, so it follows the
// format's reference behaviour step by step.
#include <cstring>

#include "codecs/ppmd8_model.h"

namespace ravelbox::ppmd8 {

// Free blocks sit in one list per block size, newest first.

void Model::insert_node(std::uint32_t node, unsigned indx) {
    store32(node, kEmptyNode);
    store32(node + 4, free_list_[indx]);
    store32(node + 8, i2u(indx));
    free_list_[indx] = node;
    ++stamps_[indx];
}

std::uint32_t Model::remove_node(unsigned indx) {
    const std::uint32_t node = free_list_[indx];
    free_list_[indx] = load32(node + 4);
    --stamps_[indx];
    return node;
}

void Model::split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx) {
    const unsigned nu = i2u(old_indx) - i2u(new_indx);
    ptr += u2b(i2u(new_indx));
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
        const unsigned k = i2u(--i);
        insert_node(ptr + u2b(k), nu - k - 1);
    }
    insert_node(ptr, i);
}

// Files a free run of `nu` units: whole 128-unit blocks, then the largest block that fits and the
// (at most three-unit) rest.
void Model::insert_free_span(std::uint32_t node, std::uint32_t nu) {
    for (; nu > 128; nu -= 128, node += u2b(128)) insert_node(node, kNumIndexes - 1);
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
        const unsigned k = i2u(--i);
        insert_node(node + u2b(k), nu - k - 1);
    }
    insert_node(node, i);
}

// Merges every free block with the free blocks that follow it in memory, then files the merged
// runs again. A used unit never starts with four 0xFF bytes (no context has flags 0xFF, no state a
// frequency of 255), and a zero stamp at LoUnit stops a run at the unallocated gap; the top unit
// is always the root context.
void Model::glue_free_blocks() {
    glue_count_ = 1u << 13;
    stamps_.fill(0);
    if (lo_unit_ != hi_unit_) store32(lo_unit_, 0);

    std::uint32_t head = 0;
    std::uint32_t prev = 0;  // the node whose Next links the chain; 0: head itself
    auto link = [&](std::uint32_t value) {
        if (prev == 0) head = value;
        else store32(prev + 4, value);
    };
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        std::uint32_t next = free_list_[i];
        free_list_[i] = 0;
        while (next != 0 && !broken_) {
            const std::uint32_t node = next;
            std::uint32_t nu = load32(node + 8);
            link(next);
            next = load32(node + 4);
            if (nu == 0) continue;
            prev = node;
            for (;;) {
                const std::uint32_t node2 = node + u2b(nu);
                if (node2 < node || load32(node2) != kEmptyNode || broken_) break;
                const std::uint32_t nu2 = load32(node2 + 8);
                if (nu2 == 0 || nu2 > size_ / kUnitSize) {
                    broken_ = true;
                    break;
                }
                nu += nu2;
                store32(node2 + 8, 0);
                store32(node + 8, nu);
            }
        }
    }
    link(0);

    for (std::uint32_t n = head; n != 0 && !broken_;) {
        const std::uint32_t node = n;
        n = load32(node + 4);
        const std::uint32_t nu = load32(node + 8);
        if (nu != 0) insert_free_span(node, nu);
    }
}

std::uint32_t Model::alloc_units_rare(unsigned indx) {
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

std::uint32_t Model::alloc_units(unsigned indx) {
    if (free_list_[indx] != 0) return remove_node(indx);
    const std::uint32_t num_bytes = u2b(i2u(indx));
    if (num_bytes <= hi_unit_ - lo_unit_) {
        const std::uint32_t block = lo_unit_;
        lo_unit_ += num_bytes;
        return block;
    }
    return alloc_units_rare(indx);
}

std::uint32_t Model::alloc_context() {
    if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
    if (free_list_[0] != 0) return remove_node(0);
    return alloc_units_rare(0);
}

std::uint32_t Model::shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu) {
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

void Model::special_free_unit(std::uint32_t ptr) {
    if (ptr != units_start_) {
        insert_node(ptr, 0);
    } else {
        store32(ptr, kEmptyNode);
        units_start_ += kUnitSize;
    }
}

// Moves a block of low memory to a free block further up, so the text area can grow into the
// place it leaves.
std::uint32_t Model::move_units_up(std::uint32_t old_ptr, unsigned nu) {
    const unsigned indx = u2i(nu);
    if (old_ptr > units_start_ + 16 * 1024 || old_ptr > free_list_[indx]) return old_ptr;
    const std::uint32_t ptr = remove_node(indx);
    copy_bytes(ptr, old_ptr, u2b(nu));
    if (old_ptr != units_start_) insert_node(old_ptr, indx);
    else units_start_ += u2b(i2u(indx));
    return ptr;
}

// Gives the free blocks at the bottom of the units area back to the text area.
void Model::expand_text_area() {
    std::array<std::uint32_t, kNumIndexes> count{};
    if (lo_unit_ != hi_unit_) store32(lo_unit_, 0);
    std::uint32_t node = units_start_;
    while (!broken_ && load32(node) == kEmptyNode) {
        const std::uint32_t nu = load32(node + 8);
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
            const std::uint32_t n = prev == 0 ? free_list_[i] : load32(prev + 4);
            if (n == 0) {
                broken_ = true;
                break;
            }
            if (load32(n) == 0) {
                const std::uint32_t after = load32(n + 4);
                if (prev == 0) free_list_[i] = after;
                else store32(prev + 4, after);
                --count[i];
                --stamps_[i];
            } else {
                prev = n;
            }
        }
    }
}

std::uint32_t Model::used_memory() const {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) v += stamps_[i] * i2u(i);
    return size_ - (hi_unit_ - lo_unit_) - (units_start_ - text_) - u2b(v);
}

}  // namespace ravelbox::ppmd8
