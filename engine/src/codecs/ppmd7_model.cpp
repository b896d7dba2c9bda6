#include "codecs/ppmd7_model.h"

namespace ravelbox {
namespace {

constexpr std::array<std::uint16_t, 8> kInitBinEsc = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                                      0x64A1, 0x5ABC, 0x6632, 0x6051};
constexpr std::array<std::uint8_t, 16> kExpEscape = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

// Free blocks, while they are glued, are linked through their own units:
// Stamp(2, 0 when free) NU(2) Next(4) Prev(4).
constexpr unsigned kNodeStamp = 0, kNodeNu = 2, kNodeNext = 4, kNodePrev = 8;

}  // namespace

std::unique_ptr<Ppmd7Model> Ppmd7Model::create(std::uint32_t memory_size) {
    if (memory_size < kPpmd7MinMemory || memory_size > kPpmd7MaxMemory) return nullptr;
    auto model = std::make_unique<Ppmd7Model>(Key{}, memory_size);
    if (!model->mem_) return nullptr;
    return model;
}

Ppmd7Model::Ppmd7Model(Key, std::uint32_t memory_size) : size_(memory_size) {
    // The text starts a few bytes in, so that offset 0 can mean "none"; one spare unit past the end
    // serves as the sentinel when free blocks are glued. calloc leaves untouched pages unmapped, so
    // a large model costs only what it really fills.
    align_offset_ = 4 - (memory_size & 3);
    end_ = align_offset_ + memory_size;
    mem_.reset(static_cast<std::byte*>(std::calloc(std::size_t{end_} + kUnitSize, 1)));

    unsigned k = 0;
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        do {
            units2indx_[k++] = static_cast<std::uint8_t>(i);
        } while (--step);
        indx2units_[i] = static_cast<std::uint8_t>(k);
    }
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
    std::memcpy(tmp.data(), mem_.get() + a, kStateSize);
    std::memcpy(mem_.get() + a, mem_.get() + b, kStateSize);
    std::memcpy(mem_.get() + b, tmp.data(), kStateSize);
}

Ppmd7Model::Ref Ppmd7Model::find_state(Ref c, std::uint8_t sym) {
    Ref s = stats(c);
    for (unsigned n = num_stats(c); n > 0; --n, s += kStateSize)
        if (symbol(s) == sym) return s;
    broken_ = true;
    return 0;
}

// ---- the sub-allocator ----

void Ppmd7Model::insert_node(Ref node, unsigned indx) {
    set32(node, free_list_[indx]);
    free_list_[indx] = node;
}

Ppmd7Model::Ref Ppmd7Model::remove_node(unsigned indx) {
    const Ref node = free_list_[indx];
    free_list_[indx] = get32(node);
    return node;
}

void Ppmd7Model::split_block(Ref ptr, unsigned old_indx, unsigned new_indx) {
    const unsigned nu = i2u(old_indx) - i2u(new_indx);
    ptr += u2b(i2u(new_indx));
    unsigned i = u2i(nu);
    if (i2u(i) != nu) {
        const unsigned k = i2u(--i);
        insert_node(ptr + u2b(k), nu - k - 1);
    }
    insert_node(ptr, i);
}

void Ppmd7Model::glue_free_blocks() {
    glue_count_ = 255;

    // Every free block goes into one ring, each in front of the ones before it, so the ring is
    // walked from the last block of the largest size back to the first block of the smallest.
    const Ref head = end_;
    set16(head + kNodeStamp, 1);
    set32(head + kNodeNext, head);
    set32(head + kNodePrev, head);
    for (unsigned i = 0; i < kNumIndexes; ++i) {
        const auto nu = static_cast<std::uint16_t>(i2u(i));
        Ref next = free_list_[i];
        free_list_[i] = 0;
        while (next != 0) {
            const Ref node = next;
            next = get32(node);
            const Ref first = get32(head + kNodeNext);
            set32(node + kNodeNext, first);
            set32(node + kNodePrev, head);
            set32(first + kNodePrev, node);
            set32(head + kNodeNext, node);
            set16(node + kNodeStamp, 0);
            set16(node + kNodeNu, nu);
        }
    }
    // The unused gap between the two ends of the units area is not free for glueing.
    if (lo_unit_ != hi_unit_) set16(lo_unit_ + kNodeStamp, 1);

    // Each block swallows the free blocks that follow it in memory, up to 0xFFFF units.
    for (Ref n = get32(head + kNodeNext); n != head; n = get32(n + kNodeNext)) {
        std::uint32_t nu = get16(n + kNodeNu);
        for (;;) {
            const Ref n2 = n + nu * kUnitSize;
            nu += get16(n2 + kNodeNu);
            if (get16(n2 + kNodeStamp) != 0 || nu >= 0x10000) break;
            const Ref prev = get32(n2 + kNodePrev), next = get32(n2 + kNodeNext);
            set32(prev + kNodeNext, next);
            set32(next + kNodePrev, prev);
            set16(n + kNodeNu, static_cast<std::uint16_t>(nu));
        }
    }

    // The glued blocks go back into the lists, cut into sizes the lists hold.
    for (Ref n = get32(head + kNodeNext); n != head;) {
        const Ref next = get32(n + kNodeNext);
        Ref node = n;
        unsigned nu = get16(n + kNodeNu);
        for (; nu > 128; nu -= 128, node += 128 * kUnitSize) insert_node(node, kNumIndexes - 1);
        unsigned i = u2i(nu);
        if (i2u(i) != nu) {
            const unsigned k = i2u(--i);
            insert_node(node + u2b(k), nu - k - 1);
        }
        insert_node(node, i);
        n = next;
    }
}

Ppmd7Model::Ref Ppmd7Model::alloc_units_rare(unsigned indx) {
    if (glue_count_ == 0) {
        glue_free_blocks();
        if (free_list_[indx] != 0) return remove_node(indx);
    }
    unsigned i = indx;
    do {
        if (++i == kNumIndexes) {
            // Nothing larger is free either: take the units from the top of the text area.
            const std::uint32_t num_bytes = u2b(i2u(indx));
            --glue_count_;
            if (units_start_ - text_ > num_bytes) return units_start_ -= num_bytes;
            return 0;
        }
    } while (free_list_[i] == 0);
    const Ref block = remove_node(i);
    split_block(block, i, indx);
    return block;
}

Ppmd7Model::Ref Ppmd7Model::alloc_units(unsigned indx) {
    if (free_list_[indx] != 0) return remove_node(indx);
    const std::uint32_t num_bytes = u2b(i2u(indx));
    if (num_bytes <= hi_unit_ - lo_unit_) {
        const Ref block = lo_unit_;
        lo_unit_ += num_bytes;
        return block;
    }
    return alloc_units_rare(indx);
}

Ppmd7Model::Ref Ppmd7Model::alloc_context() {
    if (hi_unit_ != lo_unit_) return hi_unit_ -= kUnitSize;
    if (free_list_[0] != 0) return remove_node(0);
    return alloc_units_rare(0);
}

Ppmd7Model::Ref Ppmd7Model::shrink_units(Ref old_ptr, unsigned old_nu, unsigned new_nu) {
    const unsigned i0 = u2i(old_nu), i1 = u2i(new_nu);
    if (i0 == i1) return old_ptr;
    if (free_list_[i1] != 0) {
        const Ref block = remove_node(i1);
        std::memcpy(mem_.get() + block, mem_.get() + old_ptr, u2b(new_nu));
        insert_node(old_ptr, i0);
        return block;
    }
    split_block(old_ptr, i0, i1);
    return old_ptr;
}

// ---- the model ----

void Ppmd7Model::restart_model() {
    free_list_.fill(0);
    text_ = align_offset_;
    hi_unit_ = text_ + size_;
    lo_unit_ = units_start_ = hi_unit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    glue_count_ = 0;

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
        std::memcpy(tmp.data(), mem_.get() + s, kStateSize);
        for (; s != stats0; s -= kStateSize) copy_state(s, s - kStateSize);
        std::memcpy(mem_.get() + s, tmp.data(), kStateSize);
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
            std::memcpy(tmp.data(), mem_.get() + s, kStateSize);
            const unsigned f = freq(s);
            Ref s1 = s;
            do {
                copy_state(s1, s1 - kStateSize);
                s1 -= kStateSize;
            } while (s1 != stats0 && f > freq(s1 - kStateSize));
            std::memcpy(mem_.get() + s1, tmp.data(), kStateSize);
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
    if (up_branch == 0 || up_branch >= end_) {
        broken_ = true;
        return 0;
    }
    const std::uint8_t up_symbol = get8(up_branch);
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

    set8(text_++, fsym);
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
                    std::memcpy(mem_.get() + block, mem_.get() + old, u2b(old_nu));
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
