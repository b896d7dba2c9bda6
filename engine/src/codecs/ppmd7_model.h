// The context model of PPMd variant H as 7z uses it, built on the PPMd unit heap: shared by the
// decoder and the encoder, which differ only in how they drive the range coder around it.
//
// The model lives in its unit heap (ppmd_unit_heap.h) and refers to its records by 32-bit offsets
// into it. When the memory fills up the model restarts, and that moment depends on exactly how the
// heap has carved up its buffer, so the heap follows the reference behaviour unit for unit. Every
// access is bounds-checked: a damaged stream marks the model broken instead of reaching outside.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/ppmd_unit_heap.h"

namespace ravelbox {

inline constexpr std::uint32_t kPpmd7MinOrder = 2;
inline constexpr std::uint32_t kPpmd7MaxOrder = 64;
inline constexpr std::uint32_t kPpmd7MinMemory = 1u << 11;
inline constexpr std::uint32_t kPpmd7MaxMemory = 0xFFFFFFFFu - 12 * 3;

class Ppmd7Model : public PpmdUnitHeap {
public:
    using Ref = std::uint32_t;  // offset into the model's buffer; 0 is "none"

    static constexpr unsigned kStateSize = 6;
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

    // Records. A context is NumStats(2) SummFreq(2) Stats(4) Suffix(4); a context with one symbol
    // keeps that state in place of SummFreq and Stats. A state is Symbol(1) Freq(1) Successor(4).
    unsigned num_stats(Ref c) const { return load16(c); }
    unsigned summ_freq(Ref c) const { return load16(c + 2); }
    void set_summ_freq(Ref c, unsigned v) { store16(c + 2, static_cast<std::uint16_t>(v)); }
    Ref stats(Ref c) const { return load32(c + 4); }
    Ref suffix(Ref c) const { return load32(c + 8); }
    static Ref one_state(Ref c) { return c + 2; }
    std::uint8_t symbol(Ref s) const { return load8(s); }
    unsigned freq(Ref s) const { return load8(s + 1); }
    void set_freq(Ref s, unsigned v) { store8(s + 1, static_cast<std::uint8_t>(v)); }
    Ref successor(Ref s) const { return load32(s + 2); }

    // The `count` states of a context, bounds-checked once for the whole list, for the loops that
    // scan it symbol by symbol. Empty (and the model broken) when the list is not inside the heap.
    class StateList {
    public:
        StateList(const std::byte* first, Ref at) : first_(first), at_(at) {}
        explicit operator bool() const { return first_ != nullptr; }
        std::uint8_t symbol(unsigned i) const { return std::to_integer<std::uint8_t>(first_[i * kStateSize]); }
        unsigned freq(unsigned i) const { return std::to_integer<std::uint8_t>(first_[i * kStateSize + 1]); }
        Ref ref(unsigned i) const { return at_ + i * kStateSize; }

    private:
        const std::byte* first_;
        Ref at_;
    };
    // At least the first state is checked, which a context always has.
    StateList state_list(Ref first, unsigned count) const {
        return {checked_view(first, (count == 0 ? 1 : count) * kStateSize), first};
    }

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
    explicit Ppmd7Model(Key);  // through create()

private:
    void set_num_stats(Ref c, unsigned v) { store16(c, static_cast<std::uint16_t>(v)); }
    void set_stats(Ref c, Ref v) { store32(c + 4, v); }
    void set_suffix(Ref c, Ref v) { store32(c + 8, v); }
    void set_symbol(Ref s, std::uint8_t v) { store8(s, v); }
    void set_successor(Ref s, Ref v) { store32(s + 2, v); }
    void copy_state(Ref to, Ref from) { copy_bytes(to, from, kStateSize); }
    void swap_states(Ref a, Ref b);
    // The state of symbol `sym` in context `c` (which has several); 0 (and broken) when missing.
    Ref find_state(Ref c, std::uint8_t sym);

    void restart_model();
    void rescale();
    void next_context();
    Ref create_successors(bool skip);
    void update_model();

    unsigned max_order_ = 0;
    std::int32_t init_rl_ = 0;

    std::array<std::uint8_t, 256> ns2indx_{};
    std::array<std::uint8_t, 256> ns2bs_indx_{};
    std::array<std::uint8_t, 256> hb2_flag_{};
    See dummy_see_;
    std::array<std::array<See, 16>, 25> see_{};
    std::array<std::array<std::uint16_t, 64>, 128> bin_summ_{};
};

}  // namespace ravelbox
