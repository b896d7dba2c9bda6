// The context model of PPMd variant I revision 1 (ZIP method 98): the statistics of every context,
// the memory they live in, and what happens when that memory is full.
//
// Contexts and their symbol lists live in the model's unit heap (ppmd_unit_heap.h) and refer to
// each other by 32-bit offsets into it. Every access is bounds-checked; a model that would step
// outside its memory marks itself broken instead, and the coder reports damaged data.
//
// Records in the heap (12-byte units):
//   context: NumStats (symbols - 1), Flags, SummFreq (u16), Stats (u32), Suffix (u32); a context of
//            one symbol keeps that symbol's state in place of SummFreq and Stats (offset 2).
//   state:   Symbol, Freq, Successor (u32): 6 bytes, two to a unit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codecs/ppmd_unit_heap.h"
#include "ravelbox/error.h"

namespace ravelbox::ppmd8 {

inline constexpr unsigned kMinOrder = 2;
inline constexpr unsigned kMaxOrder = 16;
inline constexpr unsigned kMaxFreq = 124;
inline constexpr unsigned kIntBits = 7;
inline constexpr unsigned kPeriodBits = 7;
inline constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);

// What the model does when its memory is full. Freezing exists in the format but ZIP forbids it.
enum class RestoreMethod : std::uint8_t { Restart = 0, CutOff = 1 };

// An adaptive estimate of the escape frequency for contexts with masked symbols.
struct See {
    std::uint16_t summ = 0;
    std::uint8_t shift = 0;
    std::uint8_t count = 0;

    // The mean the estimate gives now; taking it decays the sum.
    std::uint32_t take_mean() {
        const std::uint32_t r = summ >> shift;
        summ = static_cast<std::uint16_t>(summ - r);
        return r + (r == 0);
    }
    void update() {
        if (shift < kPeriodBits && --count == 0) {
            summ = static_cast<std::uint16_t>(summ << 1);
            count = static_cast<std::uint8_t>(3u << shift++);
        }
    }
};

class Model : public PpmdUnitHeap {
    struct Key {};  // lets create() reach the constructor through make_unique

public:
    explicit Model(Key) {}
    // A model of `order` (2..16) over `memory_bytes` of memory (at most 256 MiB). Fails with
    // InvalidInput for values out of range and Other when the memory cannot be had.
    static IoResult<std::unique_ptr<Model>> create(unsigned order, std::uint32_t memory_bytes, RestoreMethod restore);

    // --- The current coding position.
    std::uint32_t min_context() const { return min_context_; }
    // Moves to the suffix of the current context after an escape; false at the root (end of data).
    bool escape_to_suffix();

    // --- Reading records.
    std::uint8_t num_stats(std::uint32_t ctx) const { return load8(ctx); }
    std::uint16_t summ_freq(std::uint32_t ctx) const { return load16(ctx + 2); }
    std::uint32_t stats(std::uint32_t ctx) const { return load32(ctx + 4); }
    std::uint32_t suffix(std::uint32_t ctx) const { return load32(ctx + 8); }
    static std::uint32_t one_state(std::uint32_t ctx) { return ctx + 2; }
    std::uint8_t symbol(std::uint32_t s) const { return load8(s); }
    std::uint8_t freq(std::uint32_t s) const { return load8(s + 1); }
    static constexpr std::uint32_t kStateSize = 6;

    // --- Probabilities.
    // The binary context's probability cell for the current (one-symbol) context.
    std::uint16_t& bin_summ();
    // The SEE estimate for the current context after `num_masked` + 1 symbols were masked (the
    // symbol count minus one of the context escaped from); gives the escape frequency too.
    See& make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq);
    void set_init_esc_from(std::uint16_t bin_prob) { init_esc_ = kExpEscape[bin_prob >> 10]; }
    void clear_prev_success() { prev_success_ = 0; }

    // --- Updates after a symbol was coded: found as the first symbol of a multi-symbol context,
    // as a later one, after an escape (masked), or in a one-symbol context.
    void update1_0(std::uint32_t s);
    void update1(std::uint32_t s);
    void update2(std::uint32_t s);
    void update_bin(std::uint32_t s);

private:
    struct StateValue {
        std::uint8_t symbol = 0;
        std::uint8_t freq = 0;
        std::uint32_t successor = 0;
    };

    static constexpr std::array<std::uint8_t, 16> kExpEscape = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

    StateValue load_state(std::uint32_t s) const;
    void store_state(std::uint32_t s, const StateValue& v);
    void swap_states(std::uint32_t a, std::uint32_t b);

    void set_num_stats(std::uint32_t ctx, unsigned v) { store8(ctx, static_cast<std::uint8_t>(v)); }
    std::uint8_t flags(std::uint32_t ctx) const { return load8(ctx + 1); }
    void set_flags(std::uint32_t ctx, unsigned v) { store8(ctx + 1, static_cast<std::uint8_t>(v)); }
    void set_summ_freq(std::uint32_t ctx, unsigned v) { store16(ctx + 2, static_cast<std::uint16_t>(v)); }
    void set_stats(std::uint32_t ctx, std::uint32_t v) { store32(ctx + 4, v); }
    void set_suffix(std::uint32_t ctx, std::uint32_t v) { store32(ctx + 8, v); }
    void set_symbol(std::uint32_t s, unsigned v) { store8(s, static_cast<std::uint8_t>(v)); }
    void set_freq(std::uint32_t s, unsigned v) { store8(s + 1, static_cast<std::uint8_t>(v)); }
    std::uint32_t successor(std::uint32_t s) const { return load32(s + 2); }
    void set_successor(std::uint32_t s, std::uint32_t v) { store32(s + 2, v); }
    // The state of `sym` in the multi-symbol context `ctx`; marks the model broken when missing.
    std::uint32_t find_state(std::uint32_t ctx, std::uint8_t sym);

    // The model proper.
    void restart_model();
    void restore_model(std::uint32_t ctx_error);
    void refresh(std::uint32_t ctx, unsigned old_nu, unsigned scale);
    std::uint32_t cut_off(std::uint32_t ctx, unsigned order);
    std::uint32_t create_successors(bool skip, std::uint32_t s1, std::uint32_t c);
    std::uint32_t reduce_order(std::uint32_t s1, std::uint32_t c);
    void update_model();
    void rescale();
    void next_context();

    static const std::array<std::uint8_t, 260> kNs2Indx;
    static const std::array<std::uint8_t, 256> kNs2BsIndx;

    std::uint32_t min_context_ = 0;
    std::uint32_t max_context_ = 0;
    std::uint32_t found_state_ = 0;
    unsigned order_fall_ = 0;
    unsigned init_esc_ = 0;
    unsigned prev_success_ = 0;
    unsigned max_order_ = 0;
    RestoreMethod restore_method_ = RestoreMethod::Restart;
    std::int32_t run_length_ = 0;
    std::int32_t init_rl_ = 0;

    See dummy_see_;
    std::array<std::array<See, 32>, 24> see_{};
    std::array<std::array<std::uint16_t, 64>, 25> bin_summ_{};
};

}  // namespace ravelbox::ppmd8
