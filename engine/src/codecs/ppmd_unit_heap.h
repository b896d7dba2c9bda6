// The memory of a PPMd model (variants H and I): one owned buffer that holds the text seen so far
// at the bottom and the model's records in 12-byte units above it, all referred to by 32-bit
// offsets into the buffer, with 0 meaning "none".
//
// Both variants carve the buffer the same way: units are handed out from free lists of 38 block
// sizes, from the gap between the two ends of the units area (contexts from the top, symbol lists
// from the bottom), and at last from the top of the text area. When memory runs short the free
// blocks are glued together. The order of reuse decides when the memory fills and the model
// restarts, which the coded data depends on, so every step follows the formats' reference
// behaviour exactly. The variants differ only in how glueing walks and merges the free blocks.
//
// Every access to the buffer is bounds-checked: an offset from a damaged stream that would reach
// outside it marks the heap broken, a load gives 0 and a store is dropped, and the coder then
// reports damaged data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "common/zeroed_bytes.h"

namespace ravelbox {

class PpmdUnitHeap {
public:
    enum class Variant : std::uint8_t { H, I };

    static constexpr std::uint32_t kUnitSize = 12;
    static constexpr unsigned kNumIndexes = 38;

    // True once an access fell outside the buffer or the model met an impossible record.
    bool broken() const { return broken_; }

protected:
    // Takes `size` bytes of model memory, the text starting at `base` (so that offsets below it can
    // mean "none"), and room past the end for the sentinel of glueing. False when the memory
    // cannot be had; nothing is allocated before that call.
    bool allocate_heap(Variant variant, std::uint32_t size, std::uint32_t base);
    // Empties the heap: the text area at the bottom, the units area (7/8 of the memory, rounded
    // down to whole units) above it, no free blocks.
    void reset_heap();
    std::uint32_t heap_end() const { return base_ + size_; }  // one past the units area

    // --- Bounds-checked access to the buffer.
    bool in_bounds(std::uint32_t off, std::uint32_t n) const {
        if (n <= capacity_ && off <= capacity_ - n) [[likely]]
            return true;
        broken_ = true;
        return false;
    }
    // Loads and stores of up to four bytes take one comparison: the slack past the units area is
    // wider than that, so no sound record comes near the limit.
    bool scalar_in_bounds(std::uint32_t off) const {
        if (off <= scalar_limit_) [[likely]]
            return true;
        broken_ = true;
        return false;
    }
    std::uint8_t load8(std::uint32_t off) const {
        if (!scalar_in_bounds(off)) [[unlikely]]
            return 0;
        return std::to_integer<std::uint8_t>(memory_.get()[off]);
    }
    std::uint16_t load16(std::uint32_t off) const {
        std::uint16_t v = 0;
        if (scalar_in_bounds(off)) [[likely]]
            std::memcpy(&v, memory_.get() + off, 2);
        return v;
    }
    std::uint32_t load32(std::uint32_t off) const {
        std::uint32_t v = 0;
        if (scalar_in_bounds(off)) [[likely]]
            std::memcpy(&v, memory_.get() + off, 4);
        return v;
    }
    void store8(std::uint32_t off, std::uint8_t v) {
        if (scalar_in_bounds(off)) [[likely]]
            memory_.get()[off] = static_cast<std::byte>(v);
    }
    void store16(std::uint32_t off, std::uint16_t v) {
        if (scalar_in_bounds(off)) [[likely]]
            std::memcpy(memory_.get() + off, &v, 2);
    }
    void store32(std::uint32_t off, std::uint32_t v) {
        if (scalar_in_bounds(off)) [[likely]]
            std::memcpy(memory_.get() + off, &v, 4);
    }
    // The `n` bytes at `off` once their bounds are checked, for a loop that reads many fields of
    // one record list; null (and the heap broken) when they are not all inside the buffer.
    const std::byte* checked_view(std::uint32_t off, std::uint32_t n) const {
        return in_bounds(off, n) ? memory_.get() + off : nullptr;
    }
    // Copies `n` bytes inside the buffer; the ranges may overlap.
    void copy_bytes(std::uint32_t dest, std::uint32_t src, std::uint32_t n) {
        if (in_bounds(dest, n) && in_bounds(src, n)) std::memmove(memory_.get() + dest, memory_.get() + src, n);
    }
    void load_bytes(std::uint32_t off, std::span<std::byte> out) const {
        const auto n = static_cast<std::uint32_t>(out.size());
        if (in_bounds(off, n)) std::memcpy(out.data(), memory_.get() + off, n);
        else std::memset(out.data(), 0, n);
    }
    void store_bytes(std::uint32_t off, std::span<const std::byte> in) {
        const auto n = static_cast<std::uint32_t>(in.size());
        if (in_bounds(off, n)) std::memcpy(memory_.get() + off, in.data(), n);
    }

    // --- Block sizes: 1-4 units by one, 6-12 by two, 15-24 by three, then by four up to 128.
    static unsigned i2u(unsigned indx) { return kIndx2Units[indx]; }
    static unsigned u2i(unsigned nu) { return kUnits2Indx[nu - 1]; }
    static std::uint32_t u2b(unsigned nu) { return nu * kUnitSize; }

    // --- The allocator. A block offset of 0 means the memory is full. Free blocks sit in one list
    // per block size, newest first. The calls made for nearly every symbol are inline.
    void insert_node(std::uint32_t node, unsigned indx) {
        store32(node, kEmptyNode);
        store32(node + kNodeNext, free_list_[indx]);
        store32(node + kNodeNu, i2u(indx));
        free_list_[indx] = node;
        ++stamps_[indx];
    }
    std::uint32_t remove_node(unsigned indx) {
        const std::uint32_t node = free_list_[indx];
        free_list_[indx] = load32(node + kNodeNext);
        --stamps_[indx];
        return node;
    }
    std::uint32_t alloc_units(unsigned indx) {
        if (free_list_[indx] != 0) return remove_node(indx);
        const std::uint32_t num_bytes = u2b(i2u(indx));
        if (num_bytes <= hi_unit_ - lo_unit_) {
            const std::uint32_t block = lo_unit_;
            lo_unit_ += num_bytes;
            return block;
        }
        return alloc_units_rare(indx);
    }
    std::uint32_t alloc_context() {
        if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
        if (free_list_[0] != 0) return remove_node(0);
        return alloc_units_rare(0);
    }
    // Moves a block of `old_nu` units into one of `new_nu` (fewer) units; gives where it now is.
    std::uint32_t shrink_units(std::uint32_t old_ptr, unsigned old_nu, unsigned new_nu);
    // Frees one unit; the lowest unit of the units area goes back to the text area instead.
    void special_free_unit(std::uint32_t ptr);
    // Moves a block of low memory to a free block further up, so the text area can grow into the
    // place it leaves.
    std::uint32_t move_units_up(std::uint32_t old_ptr, unsigned nu);
    // Gives the free blocks at the bottom of the units area back to the text area.
    void expand_text_area();
    // Bytes held by records (variant I counts its free blocks for this).
    std::uint32_t used_memory() const;

    std::uint32_t size_ = 0;  // the model's memory, as the stream's properties ask
    std::uint32_t text_ = 0;
    std::uint32_t units_start_ = 0;
    std::uint32_t lo_unit_ = 0;
    std::uint32_t hi_unit_ = 0;
    std::uint32_t glue_count_ = 0;
    std::array<std::uint32_t, kNumIndexes> free_list_{};
    mutable bool broken_ = false;

private:
    // A free block in a list: Stamp (u32, all ones) Next (u32) NU (u32, units). A unit in use never
    // starts with four 0xFF bytes (no context has a flags byte of 0xFF, no state a frequency of 255).
    static constexpr std::uint32_t kEmptyNode = 0xFFFFFFFF;
    static constexpr std::uint32_t kNodeNext = 4, kNodeNu = 8;

    void split_block(std::uint32_t ptr, unsigned old_indx, unsigned new_indx);
    // Files a free run of `nu` units: whole 128-unit blocks, then the largest block that fits and
    // the (at most three-unit) rest.
    void insert_free_span(std::uint32_t node, std::uint32_t nu);
    std::uint32_t alloc_units_rare(unsigned indx);
    void glue_free_blocks();
    void glue_ring();
    void glue_chain();

    static const std::array<std::uint8_t, kNumIndexes> kIndx2Units;
    static const std::array<std::uint8_t, 128> kUnits2Indx;

    ZeroedBytes memory_;
    std::uint32_t capacity_ = 0;  // what is allocated: base, memory and two units of slack
    std::uint32_t scalar_limit_ = 0;  // the last offset where four bytes fit
    std::uint32_t base_ = 0;
    Variant variant_ = Variant::H;
    std::array<std::uint32_t, kNumIndexes> stamps_{};  // free blocks per list
};

}  // namespace ravelbox
