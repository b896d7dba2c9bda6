// One symbol of PPMd variant H decoded through the context model of ppmd7_model.h. 7z and RAR
// drive the same model with different range decoders, so the walk over the contexts is written
// once over any decoder that offers:
//   threshold(total)        the count of the next symbol, the range divided by `total`
//   decode(start, size)     takes the symbol at [start, start + size) of that total
//   decode_bit(size0, total) a binary decision: 0 with probability size0 / total
#pragma once

#include <array>
#include <cstdint>

#include "codecs/ppmd7_model.h"

namespace ravelbox {

inline constexpr int kPpmd7EndMark = -1;    // an escape out of the order-0 context
inline constexpr int kPpmd7DataError = -2;  // a code that no symbol of the context covers

// The next symbol, 0..255, or one of the two marks above.
template <typename RangeDecoder>
int ppmd7_decode_symbol(Ppmd7Model& m, RangeDecoder& rc) {
    using Ref = Ppmd7Model::Ref;
    const auto mean = [](std::uint16_t prob) {
        return static_cast<unsigned>((prob + (1u << (Ppmd7Model::kPeriodBits - 2))) >> Ppmd7Model::kPeriodBits);
    };
    std::array<std::uint8_t, 256> allowed;
    Ref mc = m.min_context;
    if (const unsigned ns = m.num_stats(mc); ns != 1) {
        const Ppmd7Model::StateList states = m.state_list(m.stats(mc), ns);
        if (!states) return kPpmd7DataError;
        const std::uint32_t summ = m.summ_freq(mc);
        if (summ == 0) return kPpmd7DataError;
        const std::uint32_t count = rc.threshold(summ);
        if (count >= summ) return kPpmd7DataError;
        std::uint32_t hi = states.freq(0);
        if (count < hi) {
            rc.decode(0, hi);
            m.found_state = states.ref(0);
            const std::uint8_t sym = states.symbol(0);
            m.update1_0();
            return sym;
        }
        m.prev_success = 0;
        for (unsigned i = 1; i < ns; ++i) {
            const std::uint32_t f = states.freq(i);
            hi += f;
            if (hi > count) {
                rc.decode(hi - f, f);
                m.found_state = states.ref(i);
                const std::uint8_t sym = states.symbol(i);
                m.update1();
                return sym;
            }
        }
        m.hi_bits_flag = m.hb2_flag(m.symbol(m.found_state));
        rc.decode(hi, summ - hi);
        allowed.fill(1);
        for (unsigned i = 0; i < ns; ++i) allowed[states.symbol(i)] = 0;
    } else {
        std::uint16_t& prob = m.bin_summ();
        if (rc.decode_bit(prob, Ppmd7Model::kBinScale) == 0) {
            prob = static_cast<std::uint16_t>(prob + (1u << Ppmd7Model::kIntBits) - mean(prob));
            m.found_state = Ppmd7Model::one_state(mc);
            const std::uint8_t sym = m.symbol(m.found_state);
            m.update_bin();
            return sym;
        }
        prob = static_cast<std::uint16_t>(prob - mean(prob));
        m.init_esc = Ppmd7Model::exp_escape(prob);
        allowed.fill(1);
        allowed[m.symbol(Ppmd7Model::one_state(mc))] = 0;
        m.prev_success = 0;
    }

    // Escapes: each shorter context is tried without the symbols already ruled out.
    std::array<Ref, 256> ps;
    for (;;) {
        const unsigned num_masked = m.num_stats(mc);
        do {
            ++m.order_fall;
            const Ref suffix = m.suffix(mc);
            if (suffix == 0) return kPpmd7EndMark;
            mc = suffix;
        } while (m.num_stats(mc) == num_masked);
        m.min_context = mc;
        const unsigned ns = m.num_stats(mc);
        if (ns < num_masked || ns > 256) return kPpmd7DataError;
        const unsigned num = ns - num_masked;

        std::uint32_t hi = 0;
        unsigned n = 0;
        const Ppmd7Model::StateList states = m.state_list(m.stats(mc), ns);
        if (!states) return kPpmd7DataError;
        for (unsigned i = 0; i < ns && n < num; ++i) {
            if (!allowed[states.symbol(i)]) continue;
            hi += states.freq(i);
            ps[n++] = states.ref(i);
        }
        if (n != num) return kPpmd7DataError;

        std::uint32_t esc_freq = 0;
        Ppmd7Model::See& see = m.make_esc_freq(num_masked, esc_freq);
        const std::uint32_t freq_sum = esc_freq + hi;
        const std::uint32_t count = rc.threshold(freq_sum);
        if (count < hi) {
            std::uint32_t acc = 0;
            unsigned k = 0;
            for (;; ++k) {
                acc += m.freq(ps[k]);
                if (acc > count) break;
            }
            const Ref s = ps[k];
            const std::uint32_t f = m.freq(s);
            rc.decode(acc - f, f);
            Ppmd7Model::see_update(see);
            m.found_state = s;
            const std::uint8_t sym = m.symbol(s);
            m.update2();
            return sym;
        }
        if (count >= freq_sum) return kPpmd7DataError;
        rc.decode(hi, freq_sum - hi);
        see.summ = static_cast<std::uint16_t>(see.summ + freq_sum);
        for (unsigned k = 0; k < n; ++k) allowed[m.symbol(ps[k])] = 0;
    }
}

}  // namespace ravelbox
