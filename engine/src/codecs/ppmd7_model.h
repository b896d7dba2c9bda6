// The context model of PPMd variant H as 7z uses it, with its sub-allocator: shared by the decoder
// and the encoder, which differ only in how they drive the range coder around it.
//
// The model lives in one owned buffer and refers to its records by 32-bit offsets into it. Its
// layout is part of the format: when the memory fills up the model restarts, and that moment
// depends on exactly how the sub-allocator has carved up the buffer, so the allocator follows the
// reference behaviour unit for unit (12-byte units, the text area growing up from the bottom, units
// handed out from the top, free blocks glued together in a fixed order).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace ravelbox {

inline constexpr std::uint32_t kPpmd7MinOrder = 2;
inline constexpr std::uint32_t kPpmd7MaxOrder = 64;
inline constexpr std::uint32_t kPpmd7MinMemory = 1u << 11;
inline constexpr std::uint32_t kPpmd7MaxMemory = 0xFFFFFFFFu - 12 * 3;

class Ppmd7Model {
public:
    using Ref = std::uint32_t;  // offset into the model's buffer; 0 is "none"

    static constexpr unsigned kUnitSize = 12;
    static constexpr unsigned kStateSize = 6;
    static constexpr unsigned kNumIndexes = 38;
    static constexpr unsigned kMaxFreq = 124;
    static constexpr unsigned kIntBits = 7;
    static constexpr unsigned kPeriodBits = 7;
    static constexpr unsigned kBinScaleBits = kIntBits + kPeriodBits;
    static constexpr std::uint32_t kBinScale = 1u << kBinScaleBits;

    // A secondary escape estimator.
    struct See {
        std::uint16_t summ = 0;
        std::uint8_t shift = 0;
        std::uint8_t count = 0;
    };

    // Null when the memory cannot be had. `memory_size` must be within the limits above.
    static std::unique_ptr<Ppmd7Model> create(std::uint32_t memory_size);

    // Starts a stream: an empty model of the given order (kPpmd7MinOrder..kPpmd7MaxOrder).
    void init(unsigned max_order);

    // Set when a record the model relies on is missing; the stream is then unusable.
    bool broken() const { return broken_; }

    // Records. A context is NumStats(2) SummFreq(2) Stats(4) Suffix(4); a context with one symbol
    // keeps that state in place of SummFreq and Stats. A state is Symbol(1) Freq(1) Successor(4).
    unsigned num_stats(Ref c) const { return get16(c); }
    unsigned summ_freq(Ref c) const { return get16(c + 2); }
    void set_summ_freq(Ref c, unsigned v) { set16(c + 2, static_cast<std::uint16_t>(v)); }
    Ref stats(Ref c) const { return get32(c + 4); }
    Ref suffix(Ref c) const { return get32(c + 8); }
    static Ref one_state(Ref c) { return c + 2; }
    std::uint8_t symbol(Ref s) const { return get8(s); }
    unsigned freq(Ref s) const { return get8(s + 1); }
    void set_freq(Ref s, unsigned v) { set8(s + 1, static_cast<std::uint8_t>(v)); }
    Ref successor(Ref s) const { return get32(s + 2); }

    // The coding state the symbol coders read and write.
    Ref min_context = 0;
    Ref max_context = 0;
    Ref found_state = 0;
    unsigned order_fall = 0;
    unsigned init_esc = 0;
    unsigned prev_success = 0;
    unsigned hi_bits_flag = 0;
    std::int32_t run_length = 0;

    // The probability of a context with one symbol; also sets hi_bits_flag.
    std::uint16_t& bin_summ();
    // The escape estimator of min_context after `num_masked` symbols were excluded, and the
    // escape frequency it gives.
    See& make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq);
    static void see_update(See& see);
    static std::uint8_t exp_escape(std::uint16_t prob);
    std::uint8_t hb2_flag(std::uint8_t sym) const { return hb2_flag_[sym]; }

    // After the symbol of found_state was coded: as the first state of a context with several,
    // as another state of it, after an escape, and as the state of a context with one.
    void update1_0();
    void update1();
    void update2();
    void update_bin();

private:
    struct Key {};

public:
    Ppmd7Model(Key, std::uint32_t memory_size);  // through create()

private:

    struct Free {
        void operator()(std::byte* p) const { std::free(p); }
    };

    std::uint8_t get8(Ref o) const { return std::to_integer<std::uint8_t>(mem_[o]); }
    std::uint16_t get16(Ref o) const {
        std::uint16_t v;
        std::memcpy(&v, mem_.get() + o, 2);
        return v;
    }
    std::uint32_t get32(Ref o) const {
        std::uint32_t v;
        std::memcpy(&v, mem_.get() + o, 4);
        return v;
    }
    void set8(Ref o, std::uint8_t v) { mem_[o] = static_cast<std::byte>(v); }
    void set16(Ref o, std::uint16_t v) { std::memcpy(mem_.get() + o, &v, 2); }
    void set32(Ref o, std::uint32_t v) { std::memcpy(mem_.get() + o, &v, 4); }

    void set_num_stats(Ref c, unsigned v) { set16(c, static_cast<std::uint16_t>(v)); }
    void set_stats(Ref c, Ref v) { set32(c + 4, v); }
    void set_suffix(Ref c, Ref v) { set32(c + 8, v); }
    void set_symbol(Ref s, std::uint8_t v) { set8(s, v); }
    void set_successor(Ref s, Ref v) { set32(s + 2, v); }
    void copy_state(Ref to, Ref from) { std::memmove(mem_.get() + to, mem_.get() + from, kStateSize); }
    void swap_states(Ref a, Ref b);
    // The state of symbol `sym` in context `c` (which has several); 0 (and broken) when missing.
    Ref find_state(Ref c, std::uint8_t sym);

    unsigned i2u(unsigned indx) const { return indx2units_[indx]; }
    unsigned u2i(unsigned nu) const { return units2indx_[nu - 1]; }
    static std::uint32_t u2b(unsigned nu) { return nu * kUnitSize; }

    // The sub-allocator.
    void insert_node(Ref node, unsigned indx);
    Ref remove_node(unsigned indx);
    void split_block(Ref ptr, unsigned old_indx, unsigned new_indx);
    void glue_free_blocks();
    Ref alloc_units_rare(unsigned indx);
    Ref alloc_units(unsigned indx);
    Ref alloc_context();
    Ref shrink_units(Ref old_ptr, unsigned old_nu, unsigned new_nu);

    void restart_model();
    void rescale();
    void next_context();
    Ref create_successors(bool skip);
    void update_model();

    std::unique_ptr<std::byte[], Free> mem_;
    std::uint32_t size_ = 0;
    std::uint32_t align_offset_ = 0;
    std::uint32_t end_ = 0;  // one unit past the units area: the sentinel of glueing

    Ref text_ = 0, units_start_ = 0, lo_unit_ = 0, hi_unit_ = 0;
    unsigned glue_count_ = 0;
    unsigned max_order_ = 0;
    std::int32_t init_rl_ = 0;
    bool broken_ = false;

    std::array<Ref, kNumIndexes> free_list_{};
    std::array<std::uint8_t, kNumIndexes> indx2units_{};
    std::array<std::uint8_t, 128> units2indx_{};
    std::array<std::uint8_t, 256> ns2indx_{};
    std::array<std::uint8_t, 256> ns2bs_indx_{};
    std::array<std::uint8_t, 256> hb2_flag_{};
    See dummy_see_;
    std::array<std::array<See, 16>, 25> see_{};
    std::array<std::array<std::uint16_t, 64>, 128> bin_summ_{};
};

}  // namespace ravelbox
