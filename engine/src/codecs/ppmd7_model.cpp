#include "codecs/ppmd7_model.h"

#include <cstring>

namespace ravelbox {
namespace {

constexpr std::array<std::uint16_t, 8> kInitBinEsc = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                      0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::array<std::uint8_t, 16> kExpEscape = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

}  // namespace

std::unique_ptr<Ppmd7Model> Ppmd7Model::create(std::uint32_t memory_size) {
    if (memory_size < kPpmd7MinMemory || memory_size > kPpmd7MaxMemory) return nullptr;
    auto model = std::make_unique<Ppmd7Model>(Key{});
    // The text starts a few bytes in, so that offset 0 can mean "none" and the units end aligned.
    if (!model->allocate_heap(Variant::H, memory_size, 4 - (memory_size & 3))) return nullptr;
    return model;
}

Ppmd7Model::Ppmd7Model(Key) {
    ns2bs_indx_[0] = 0 << 1;
    ns2bs_indx_[1] = 1 << 1;
    for (unsigned i = 2; i < 11; ++i) ns2bs_indx_[i] = 2 << 1;
    for (unsigned i = 11; i < 256; ++i) ns2bs_indx_[i] = 3 << 1;
    for (unsigned i = 0; i < 3; ++i) ns2indx_[i] = static_cast<std::uint8_t>(i);
    // Runs of growing length: 3 once, 4 twice, 5 three times...
    unsigned m = 3, left = 1;
    for (unsigned i = 3; i < 256; ++i) {
        ns2indx_[i] = static_cast<std::uint8_t>(m);
        if (--left == 0) left = ++m - 2;
    }
    for (unsigned i = 0; i < 256; ++i) hb2_flag_[i] = i < 0x40 ? 0 : 8;
}

void Ppmd7Model::init(unsigned max_order) {
    max_order_ = max_order;
    broken_ = false;
    restart_model();
    dummy_see_.shift = kPeriodBits;
    dummy_see_.summ = 0;
    dummy_see_.count = 64;
}

void Ppmd7Model::swap_states(Ref a, Ref b) {
    std::array<std::byte, kStateSize> tmp;
    load_bytes(a, tmp);
    copy_bytes(a, b, kStateSize);
    store_bytes(b, tmp);
}

Ppmd7Model::Ref Ppmd7Model::find_state(Ref c, std::uint8_t sym) {
    const unsigned n = num_stats(c);
    if (const StateList states = state_list(stats(c), n)) {
        for (unsigned i = 0; i < n; ++i)
            if (states.symbol(i) == sym) return states.ref(i);
    }
    broken_ = true;
    return 0;
}

// ---- the model ----

void Ppmd7Model::restart_model() {
    reset_heap();

    order_fall = max_order_;
    run_length = init_rl_ = -static_cast<std::int32_t>(max_order_ < 12 ? max_order_ : 12) - 1;
    prev_success = 0;

    // The order-0 context sits in the top unit, all 256 symbols at the bottom of the units area.
    hi_unit_ -= kUnitSize;
    min_context = max_context = hi_unit_;
    set_suffix(min_context, 0);
    set_num_stats(min_context, 256);
    set_summ_freq(min_context, 256 + 1);
    found_state = lo_unit_;
    set_stats(min_context, lo_unit_);
    for (unsigned i = 0; i < 256; ++i) {
        const Ref s = lo_unit_ + i * kStateSize;
        set_symbol(s, static_cast<std::uint8_t>(i));
        set_freq(s, 1);
        set_successor(s, 0);
    }
    lo_unit_ += u2b(256 / 2);

    for (unsigned i = 0; i < 128; ++i)
        for (unsigned k = 0; k < 8; ++k) {
            const auto val = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 2));
            for (unsigned m = 0; m < 64; m += 8) bin_summ_[i][k + m] = val;
        }
    for (unsigned i = 0; i < 25; ++i)
        for (auto& s : see_[i]) {
            s.shift = kPeriodBits - 4;
            s.summ = static_cast<std::uint16_t>((5 * i + 10) << s.shift);
            s.count = 4;
        }
}

std::uint16_t& Ppmd7Model::bin_summ() {
    const Ref s = one_state(min_context);
    hi_bits_flag = hb2_flag_[symbol(found_state)];
    // The masks only keep a damaged model inside the tables; a sound one never needs them.
    const unsigned suffix_stats = num_stats(suffix(min_context));
    const unsigned index = prev_success + ns2bs_indx_[(suffix_stats - 1) & 0xFF] + hi_bits_flag +
                           2u * hb2_flag_[symbol(s)] + ((static_cast<std::uint32_t>(run_length >> 26)) & 0x20);
    return bin_summ_[(freq(s) - 1) & 0x7F][index & 0x3F];
}

Ppmd7Model::See& Ppmd7Model::make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq) {
    const unsigned ns = num_stats(min_context);
    if (ns == 256) {
        esc_freq = 1;
        return dummy_see_;
    }
    const unsigned non_masked = ns - num_masked;
    // The comparison with the suffix is of unsigned numbers, as the format defines it.
    const unsigned diff = num_stats(suffix(min_context)) - ns;
    See& see = see_[ns2indx_[(non_masked - 1) & 0xFF]]
                   [(non_masked < diff ? 1u : 0u) + 2u * (summ_freq(min_context) < 11 * ns ? 1u : 0u) +
                    4u * (num_masked > non_masked ? 1u : 0u) + hi_bits_flag];
    const unsigned r = see.summ >> see.shift;
    see.summ = static_cast<std::uint16_t>(see.summ - r);
    esc_freq = r + (r == 0 ? 1 : 0);
    return see;
}

void Ppmd7Model::see_update(See& see) {
    if (see.shift < kPeriodBits && --see.count == 0) {
        see.summ = static_cast<std::uint16_t>(see.summ << 1);
        see.count = static_cast<std::uint8_t>(3u << see.shift++);
    }
}

std::uint8_t Ppmd7Model::exp_escape(std::uint16_t prob) { return kExpEscape[prob >> 10]; }

void Ppmd7Model::rescale() {
    const Ref stats0 = stats(min_context);
    Ref s = found_state;
    // The found state moves to the front.
    if (s != stats0) {
        std::array<std::byte, kStateSize> tmp;
        load_bytes(s, tmp);
        for (; s != stats0 && !broken_; s -= kStateSize) copy_state(s, s - kStateSize);
        store_bytes(s, tmp);
    }
    unsigned esc_freq = summ_freq(min_context) - freq(s);
    set_freq(s, freq(s) + 4);
    const unsigned adder = order_fall != 0 ? 1 : 0;
    set_freq(s, (freq(s) + adder) >> 1);
    unsigned sum_freq = freq(s);

    const unsigned old_ns = num_stats(min_context);
    if (old_ns < 2) {
        broken_ = true;
        return;
    }
    unsigned i = old_ns - 1;
    do {
        s += kStateSize;
        esc_freq -= freq(s);
        set_freq(s, (freq(s) + adder) >> 1);
        sum_freq += freq(s);
        if (freq(s) > freq(s - kStateSize)) {
            // Keep the list sorted by falling frequency.
            std::array<std::byte, kStateSize> tmp;
            load_bytes(s, tmp);
            const unsigned f = freq(s);
            Ref s1 = s;
            do {
                copy_state(s1, s1 - kStateSize);
                s1 -= kStateSize;
            } while (s1 != stats0 && f > freq(s1 - kStateSize));
            store_bytes(s1, tmp);
        }
    } while (--i);

    if (freq(s) == 0) {
        // Symbols whose frequency fell to zero are dropped.
        do {
            ++i;
            s -= kStateSize;
        } while (freq(s) == 0);
        esc_freq += i;
        const unsigned ns = old_ns - i;
        set_num_stats(min_context, ns);
        if (ns == 1) {
            const std::uint8_t sym = symbol(stats0);
            unsigned f = freq(stats0);
            const Ref succ = successor(stats0);
            do {
                f -= f >> 1;
                esc_freq >>= 1;
            } while (esc_freq > 1);
            insert_node(stats0, u2i((old_ns + 1) >> 1));
            found_state = one_state(min_context);
            set_symbol(found_state, sym);
            set_freq(found_state, f);
            set_successor(found_state, succ);
            return;
        }
        const unsigned n0 = (old_ns + 1) >> 1, n1 = (ns + 1) >> 1;
        if (n0 != n1) set_stats(min_context, shrink_units(stats0, n0, n1));
    }
    set_summ_freq(min_context, sum_freq + esc_freq - (esc_freq >> 1));
    found_state = stats(min_context);
}

Ppmd7Model::Ref Ppmd7Model::create_successors(bool skip) {
    Ref c = min_context;
    const Ref up_branch = successor(found_state);
    const std::uint8_t fsym = symbol(found_state);
    std::array<Ref, kPpmd7MaxOrder> ps;
    unsigned num_ps = 0;
    if (!skip) ps[num_ps++] = found_state;

    while (suffix(c) != 0) {
        c = suffix(c);
        Ref s;
        if (num_stats(c) != 1) {
            s = find_state(c, fsym);
            if (s == 0) return 0;
        } else {
            s = one_state(c);
        }
        const Ref succ = successor(s);
        if (succ != up_branch) {
            c = succ;
            if (num_ps == 0) return c;
            break;
        }
        if (num_ps == ps.size()) {
            broken_ = true;
            return 0;
        }
        ps[num_ps++] = s;
    }

    // The new contexts all predict the symbol that followed in the text.
    if (up_branch == 0 || up_branch >= heap_end()) {
        broken_ = true;
        return 0;
    }
    const std::uint8_t up_symbol = load8(up_branch);
    unsigned up_freq;
    if (num_stats(c) == 1) {
        up_freq = freq(one_state(c));
    } else {
        const Ref s = find_state(c, up_symbol);
        if (s == 0) return 0;
        const std::uint32_t cf = freq(s) - 1;
        const std::uint32_t s0 = summ_freq(c) - num_stats(c) - cf;
        if (s0 == 0) {
            broken_ = true;
            return 0;
        }
        up_freq = 1 + ((2 * cf <= s0) ? (5 * cf > s0 ? 1 : 0) : ((2 * cf + 3 * s0 - 1) / (2 * s0)));
    }

    do {
        const Ref c1 = alloc_context();
        if (c1 == 0) return 0;
        set_num_stats(c1, 1);
        const Ref os = one_state(c1);
        set_symbol(os, up_symbol);
        set_freq(os, up_freq);
        set_successor(os, up_branch + 1);
        set_suffix(c1, c);
        set_successor(ps[--num_ps], c1);
        c = c1;
    } while (num_ps != 0);
    return c;
}

void Ppmd7Model::update_model() {
    const std::uint8_t fsym = symbol(found_state);
    const unsigned ffreq = freq(found_state);
    Ref f_successor = successor(found_state);

    if (ffreq < kMaxFreq / 4 && suffix(min_context) != 0) {
        const Ref c = suffix(min_context);
        if (num_stats(c) == 1) {
            const Ref s = one_state(c);
            if (freq(s) < 32) set_freq(s, freq(s) + 1);
        } else {
            Ref s = stats(c);
            if (symbol(s) != fsym) {
                s = find_state(c, fsym);
                if (s == 0) return;
                if (freq(s) >= freq(s - kStateSize)) {
                    swap_states(s, s - kStateSize);
                    s -= kStateSize;
                }
            }
            if (freq(s) < kMaxFreq - 9) {
                set_freq(s, freq(s) + 2);
                set_summ_freq(c, summ_freq(c) + 2);
            }
        }
    }

    if (order_fall == 0) {
        min_context = max_context = create_successors(true);
        if (min_context == 0) {
            if (!broken_) restart_model();
            return;
        }
        set_successor(found_state, min_context);
        return;
    }

    store8(text_++, fsym);
    Ref succ = text_;
    if (text_ >= units_start_) {
        restart_model();
        return;
    }

    if (f_successor != 0) {
        // A successor inside the text area is raw text, not yet a context: make the contexts.
        if (f_successor <= succ) {
            const Ref cs = create_successors(false);
            if (cs == 0) {
                if (!broken_) restart_model();
                return;
            }
            f_successor = cs;
        }
        if (--order_fall == 0) {
            succ = f_successor;
            if (max_context != min_context) --text_;
        }
    } else {
        set_successor(found_state, succ);
        f_successor = min_context;
    }

    const unsigned ns = num_stats(min_context);
    const std::uint32_t s0 = summ_freq(min_context) - ns - (ffreq - 1);

    for (Ref c = max_context; c != min_context; c = suffix(c)) {
        const unsigned ns1 = num_stats(c);
        if (ns1 != 1) {
            if ((ns1 & 1) == 0) {
                // The states fill their units: grow by one unit.
                const unsigned old_nu = ns1 >> 1;
                const unsigned i = u2i(old_nu);
                if (i != u2i(old_nu + 1)) {
                    const Ref block = alloc_units(i + 1);
                    if (block == 0) {
                        restart_model();
                        return;
                    }
                    const Ref old = stats(c);
                    copy_bytes(block, old, u2b(old_nu));
                    insert_node(old, i);
                    set_stats(c, block);
                }
            }
            const unsigned sf = summ_freq(c);
            set_summ_freq(c, sf + (2 * ns1 < ns ? 1 : 0) + 2 * ((4 * ns1 <= ns ? 1 : 0) & (sf <= 8 * ns1 ? 1 : 0)));
        } else {
            const Ref s = alloc_units(0);
            if (s == 0) {
                restart_model();
                return;
            }
            copy_state(s, one_state(c));
            set_stats(c, s);
            const unsigned f = freq(s);
            set_freq(s, f < kMaxFreq / 4 - 1 ? f * 2 : kMaxFreq - 4);
            set_summ_freq(c, freq(s) + init_esc + (ns > 3 ? 1 : 0));
        }
        std::uint32_t cf = 2 * ffreq * (summ_freq(c) + 6);
        const std::uint32_t sf = s0 + summ_freq(c);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf ? 1 : 0) + (cf >= 4 * sf ? 1 : 0);
            set_summ_freq(c, summ_freq(c) + 3);
        } else {
            cf = 4 + (cf >= 9 * sf ? 1 : 0) + (cf >= 12 * sf ? 1 : 0) + (cf >= 15 * sf ? 1 : 0);
            set_summ_freq(c, summ_freq(c) + cf);
        }
        const Ref s = stats(c) + ns1 * kStateSize;
        set_successor(s, succ);
        set_symbol(s, fsym);
        set_freq(s, cf);
        set_num_stats(c, ns1 + 1);
    }
    max_context = min_context = f_successor;
}

void Ppmd7Model::next_context() {
    const Ref c = successor(found_state);
    if (order_fall == 0 && c > text_)
        min_context = max_context = c;
    else
        update_model();
}

void Ppmd7Model::update1() {
    Ref s = found_state;
    set_freq(s, freq(s) + 4);
    set_summ_freq(min_context, summ_freq(min_context) + 4);
    if (freq(s) > freq(s - kStateSize)) {
        swap_states(s, s - kStateSize);
        found_state = s -= kStateSize;
        if (freq(s) > kMaxFreq) rescale();
    }
    next_context();
}

void Ppmd7Model::update1_0() {
    prev_success = 2 * freq(found_state) > summ_freq(min_context) ? 1 : 0;
    run_length += static_cast<std::int32_t>(prev_success);
    set_summ_freq(min_context, summ_freq(min_context) + 4);
    set_freq(found_state, freq(found_state) + 4);
    if (freq(found_state) > kMaxFreq) rescale();
    next_context();
}

void Ppmd7Model::update2() {
    set_freq(found_state, freq(found_state) + 4);
    set_summ_freq(min_context, summ_freq(min_context) + 4);
    if (freq(found_state) > kMaxFreq) rescale();
    run_length = init_rl_;
    update_model();
}

void Ppmd7Model::update_bin() {
    const unsigned f = freq(found_state);
    set_freq(found_state, f + (f < 128 ? 1 : 0));
    prev_success = 1;
    ++run_length;
    next_context();
}

}  // namespace ravelbox
