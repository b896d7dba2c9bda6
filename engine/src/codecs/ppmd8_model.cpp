/*
 * Keeps the adaptive statistics behind PPMd coding: contexts of different lengths, linked from
 * longer to shorter by suffix, live with their symbol lists and a copy of recent text in one heap
 * addressed by offsets, 0 meaning none. A coder reads frequencies or escape estimates at
 * min_context_, steps down with escape_to_suffix, and reports the found state to one update
 * function, which adjusts counts and picks the next context. Encoder and decoder must make the
 * same calls in the same order, or their models drift apart. When the heap fills, restore_model
 * restarts or trims the model; broken_ marks inconsistent data and stops the loops.
 */
#include "codecs/ppmd8_model.h"

#include <algorithm>
#include <cstring>

namespace ravelbox::ppmd8 {
namespace {

// Symbol counts grouped for choosing SEE and binary contexts: 0-4 each alone, then groups of
// growing width (one 5, two 6s, three 7s, ...).
constexpr std::array<std::uint8_t, 260> make_ns2indx() {
    // The table runs past 256 entries because make_esc_freq looks up ns + 2, which reaches 256 for
    // ns 254.
    std::array<std::uint8_t, 260> t{};
    unsigned i = 0;
    for (; i < 5; ++i) t[i] = static_cast<std::uint8_t>(i);
    for (unsigned m = i, k = 1; i < t.size(); ++i) {
        t[i] = static_cast<std::uint8_t>(m);
        if (--k == 0) k = (++m) - 4;
    }
    return t;
}

// The results are even so that bin_summ can add prev_success_ as the lowest bit of the column. The
// index is a symbol count less one.
constexpr std::array<std::uint8_t, 256> make_ns2bsindx() {
    std::array<std::uint8_t, 256> t{};
    t[0] = 0;
    t[1] = 2;
    for (unsigned i = 2; i < 11; ++i) t[i] = 4;
    for (unsigned i = 11; i < 256; ++i) t[i] = 6;
    return t;
}

constexpr std::array<std::uint16_t, 8> kInitBinEsc = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051};

// Bit 3 of a context's flags tells that it holds a symbol of 0x40 or more; bit 4, from the
// function below, that the symbol leading to it was one.
constexpr unsigned hi_bits_flag3(unsigned sym) { return sym >= 0x40 ? 0x08 : 0; }
constexpr unsigned hi_bits_flag4(unsigned sym) { return sym >= 0x40 ? 0x10 : 0; }

constexpr unsigned kFlagRescaled = 0x04;
constexpr unsigned kFlagPrevHigh = 0x10;

// Beyond this order a one-symbol context without a successor is dropped when the model is cut.
constexpr unsigned kOrderBound = 9;

}  // namespace

const std::array<std::uint8_t, 260> Model::kNs2Indx = make_ns2indx();
const std::array<std::uint8_t, 256> Model::kNs2BsIndx = make_ns2bsindx();

IoResult<std::unique_ptr<Model>> Model::create(unsigned order, std::uint32_t memory_bytes, RestoreMethod restore) {
    if (order < kMinOrder || order > kMaxOrder)
        return tl::unexpected(IoError::message(IoKind::InvalidInput, "PPMd model order out of range"));
    if (memory_bytes < (1u << 20) || memory_bytes > (256u << 20))
        return tl::unexpected(IoError::message(IoKind::InvalidInput, "PPMd memory size out of range"));
    auto m = std::make_unique<Model>(Key{});
    if (!m->allocate_heap(Variant::I, memory_bytes, 0))
        return tl::unexpected(IoError::message(IoKind::Other, "out of memory"));
    m->max_order_ = order;
    m->restore_method_ = restore;
    m->restart_model();
    m->dummy_see_.shift = kPeriodBits;
    m->dummy_see_.summ = 0;
    m->dummy_see_.count = 64;
    return m;
}

// --- Records.

Model::StateValue Model::load_state(std::uint32_t s) const {
    return StateValue{load8(s), load8(s + 1), load32(s + 2)};
}
void Model::store_state(std::uint32_t s, const StateValue& v) {
    store8(s, v.symbol);
    store8(s + 1, v.freq);
    store32(s + 2, v.successor);
}
void Model::swap_states(std::uint32_t a, std::uint32_t b) {
    const StateValue t = load_state(a);
    store_state(a, load_state(b));
    store_state(b, t);
}

std::uint32_t Model::find_state(std::uint32_t ctx, std::uint8_t sym) {
    std::uint32_t s = stats(ctx);
    for (unsigned i = 0, n = num_stats(ctx) + 1u; i < n && !broken_; ++i, s += kStateSize)
        if (symbol(s) == sym) return s;
    broken_ = true;
    return stats(ctx);
}

// --- The model.

void Model::restart_model() {
    reset_heap();

    order_fall_ = max_order_;
    run_length_ = init_rl_ = -static_cast<std::int32_t>(std::min(max_order_, 12u)) - 1;
    prev_success_ = 0;

    hi_unit_ -= kUnitSize;
    min_context_ = max_context_ = hi_unit_;
    set_suffix(min_context_, 0);
    // Counts are stored less one, so 255 stands for all 256 byte values and 0 for a context with a
    // single state, kept at one_state instead of in a list.
    set_num_stats(min_context_, 255);
    set_flags(min_context_, 0);
    set_summ_freq(min_context_, 256 + 1);
    found_state_ = lo_unit_;
    set_stats(min_context_, found_state_);
    lo_unit_ += u2b(256 / 2);
    for (unsigned i = 0; i < 256; ++i) store_state(found_state_ + i * kStateSize, StateValue{static_cast<std::uint8_t>(i), 1, 0});

    // Each row of binary probabilities starts from the escape estimates divided by one more than
    // the number of frequencies the row covers and below.
    for (unsigned i = 0, m = 0; m < bin_summ_.size(); ++m) {
        while (kNs2Indx[i] == m) ++i;
        // Row 6 covers table indexes 6 and 7, so i is 8 and the escape estimate is divided by 9:
        // contexts with a higher frequency start surer of their symbol. Eight values repeat across
        // the 64 columns.
        for (unsigned k = 0; k < 8; ++k) {
            const auto val = static_cast<std::uint16_t>(kBinScale - kInitBinEsc[k] / (i + 1));
            for (unsigned j = k; j < 64; j += 8) bin_summ_[m][j] = val;
        }
    }
    for (unsigned i = 0, m = 0; m < see_.size(); ++m) {
        while (kNs2Indx[i + 3] == m + 3) ++i;
        for (See& see : see_[m]) {
            see.shift = kPeriodBits - 4;
            see.summ = static_cast<std::uint16_t>((2 * i + 5) << see.shift);
            see.count = 7;
        }
    }
}

// Memory ran out while the symbol just coded was being added to contexts: take back what was
// added above `ctx_error`, then restart or cut the model down.
void Model::restore_model(std::uint32_t ctx_error) {
    text_ = 0;
    std::uint32_t c = max_context_;
    // update_model stops before changing the context it passes as ctx_error, so only the longer
    // ones hold the new symbol. It was appended last, and lowering the count removes it. A failure
    // before any were changed passes max_context_, and nothing is undone.
    for (unsigned guard = 0; c != ctx_error && !broken_; c = suffix(c)) {
        if (c == 0 || ++guard > 256) {
            broken_ = true;
            return;
        }
        const unsigned ns = num_stats(c) - 1u;
        set_num_stats(c, ns);
        if (ns == 0) {
            const std::uint32_t s = stats(c);
            set_flags(c, (flags(c) & kFlagPrevHigh) + hi_bits_flag3(symbol(s)));
            StateValue v = load_state(s);
            v.freq = static_cast<std::uint8_t>((v.freq + 11u) >> 3);
            store_state(one_state(c), v);
            special_free_unit(s);
        } else {
            // The list had ns + 2 states before the count was lowered, which took (ns + 3) >> 1
            // units: for ns 1, three states in 2 units shrink to two states in 1.
            refresh(c, (ns + 3) >> 1, 0);
        }
    }
    for (unsigned guard = 0; c != min_context_ && !broken_; c = suffix(c)) {
        if (c == 0 || ++guard > 256) {
            broken_ = true;
            return;
        }
        if (num_stats(c) == 0) {
            const unsigned f = freq(one_state(c));
            set_freq(one_state(c), f - (f >> 1));
        } else {
            const auto sf = static_cast<std::uint16_t>(summ_freq(c) + 4);
            set_summ_freq(c, sf);
            if (sf > 128 + 4u * num_stats(c)) refresh(c, (num_stats(c) + 2u) >> 1, 1);
        }
    }

    if (restore_method_ == RestoreMethod::Restart || used_memory() < (size_ >> 1)) {
        restart_model();
    } else {
        while (suffix(max_context_) != 0 && !broken_) max_context_ = suffix(max_context_);
        unsigned passes = 0;
        do {
            // Each pass drops the deepest layer of contexts, so the loop ends well within this.
            if (++passes > 4 * kMaxOrder) {
                broken_ = true;
                return;
            }
            // The walk starts at the root, order 0. Links cut in one pass become 0, and the states
            // holding them go in the next, so it can take several passes to come down to three
            // quarters of the heap.
            cut_off(max_context_, 0);
            expand_text_area();
        } while (used_memory() > 3 * (size_ >> 2) && !broken_);
        glue_count_ = 0;
        order_fall_ = max_order_;
    }
    min_context_ = max_context_;
}

// Shrinks the symbol list of `ctx` to its current count and, with `scale`, halves frequencies.
void Model::refresh(std::uint32_t ctx, unsigned old_nu, unsigned scale) {
    unsigned i = num_stats(ctx);
    if (i == 0) {
        broken_ = true;
        return;
    }
    std::uint32_t s = shrink_units(stats(ctx), old_nu, (i + 2) >> 1);
    set_stats(ctx, s);
    unsigned fl = (flags(ctx) & (kFlagPrevHigh + kFlagRescaled * scale)) + hi_bits_flag3(symbol(s));
    // The escape's share is what the sum has beyond the frequencies, and it is halved apart from
    // them. Frequencies 6 and 3 with sum 12 become 3 and 2 with escape 2, sum 7; rounding up keeps
    // a frequency of 1 alive.
    std::uint32_t esc_freq = summ_freq(ctx) - freq(s);
    unsigned f = (freq(s) + scale) >> scale;
    set_freq(s, f);
    std::uint32_t sum_freq = f;
    do {
        s += kStateSize;
        esc_freq -= freq(s);
        f = (freq(s) + scale) >> scale;
        set_freq(s, f);
        sum_freq += f;
        fl |= hi_bits_flag3(symbol(s));
    } while (--i);
    set_summ_freq(ctx, sum_freq + ((esc_freq + scale) >> scale));
    set_flags(ctx, fl);
}

// Drops, below `ctx` (at depth `order`), every link into the text area and the contexts that are
// left without use; gives the context back (0 when it was freed).
std::uint32_t Model::cut_off(std::uint32_t ctx, unsigned order) {
    if (broken_) return 0;
    if (num_stats(ctx) == 0) {
        const std::uint32_t s = one_state(ctx);
        // Offsets from units_start_ up are contexts, lower ones are raw text or none. A single
        // state of the second kind frees its context at any order; one whose child has just gone
        // is kept up to kOrderBound.
        if (successor(s) >= units_start_) {
            if (order < max_order_) set_successor(s, cut_off(successor(s), order + 1));
            else set_successor(s, 0);
            if (successor(s) != 0 || order <= kOrderBound) return ctx;
        }
        special_free_unit(ctx);
        return 0;
    }
    const unsigned tmp = (num_stats(ctx) + 2u) >> 1;
    set_stats(ctx, move_units_up(stats(ctx), tmp));
    int i = num_stats(ctx);
    const std::uint32_t first = stats(ctx);
    // Going from the end, states without a context behind them are swapped into the tail, where
    // slot i holds a state already looked at. Of four states with only the second dropped, the
    // order becomes first, fourth, third, and i ends at 2.
    for (int j = i; j >= 0 && !broken_; --j) {
        const std::uint32_t s = first + static_cast<std::uint32_t>(j) * kStateSize;
        if (successor(s) < units_start_) {
            const std::uint32_t s2 = first + static_cast<std::uint32_t>(i--) * kStateSize;
            set_successor(s, 0);
            swap_states(s, s2);
        } else if (order < max_order_) {
            set_successor(s, cut_off(successor(s), order + 1));
        } else {
            set_successor(s, 0);
        }
    }
    // The root keeps all its states, since every byte must be found there at the latest.
    if (i != num_stats(ctx) && order != 0) {
        set_num_stats(ctx, static_cast<unsigned>(i));
        const std::uint32_t s = first;
        if (i < 0) {
            insert_node(s, u2i(tmp));
            special_free_unit(ctx);
            return 0;
        }
        if (i == 0) {
            // The rescaled flag is dropped because a one-symbol context's flags go straight into
            // bin_summ's column, where that bit belongs to the suffix's symbol count.
            set_flags(ctx, (flags(ctx) & kFlagPrevHigh) + hi_bits_flag3(symbol(s)));
            StateValue v = load_state(s);
            v.freq = static_cast<std::uint8_t>((v.freq + 11u) >> 3);
            store_state(one_state(ctx), v);
            insert_node(s, u2i(tmp));
        } else {
            refresh(ctx, tmp, summ_freq(ctx) > 16u * static_cast<unsigned>(i));
        }
    }
    return ctx;
}

// Gives the contexts one order deeper than `c` along the found symbol, made from the text that
// followed its earlier occurrence; 0 when memory runs out.
std::uint32_t Model::create_successors(bool skip, std::uint32_t s1, std::uint32_t c) {
    std::uint32_t up_branch = successor(found_state_);
    const std::uint8_t fsym = symbol(found_state_);
    std::array<std::uint32_t, 2 * kMaxOrder + 2> ps{};
    unsigned num_ps = 0;
    if (!skip) ps[num_ps++] = found_state_;

    while (suffix(c) != 0 && !broken_) {
        c = suffix(c);
        std::uint32_t s = 0;
        // s1, when given, is the state the caller has already found and counted in the first
        // suffix, so it is neither searched for nor raised again.
        if (s1 != 0) {
            s = s1;
            s1 = 0;
        } else if (num_stats(c) != 0) {
            s = find_state(c, fsym);
            if (freq(s) < kMaxFreq - 9) {
                set_freq(s, freq(s) + 1u);
                set_summ_freq(c, summ_freq(c) + 1u);
            }
        } else {
            s = one_state(c);
            if (num_stats(suffix(c)) == 0 && freq(s) < 24) set_freq(s, freq(s) + 1u);
        }
        const std::uint32_t succ = successor(s);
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
    if (num_ps == 0 || broken_) return c;

    // The byte at the text link is what followed last time. It becomes the single symbol of each
    // new context, linked to the text position after it.
    const std::uint8_t new_sym = load8(up_branch);
    ++up_branch;
    const unsigned fl = hi_bits_flag4(fsym) + hi_bits_flag3(new_sym);
    unsigned new_freq = 0;
    if (num_stats(c) == 0) {
        new_freq = freq(one_state(c));
    } else {
        const std::uint32_t s = find_state(c, new_sym);
        const std::uint32_t cf = freq(s) - 1u;
        const std::uint32_t s0 = summ_freq(c) - num_stats(c) - cf;
        // cf is the symbol's weight in the parent and s0 that of the rest. With s0 10, cf 2 gives
        // 1, cf 3 gives 2, and cf 6 gives 1 + 23 / 10 = 3.
        if (2 * cf <= s0) new_freq = 1 + (5 * cf > s0);
        else new_freq = 1 + (s0 == 0 ? 0 : (cf + 2 * s0 - 3) / s0);
    }

    do {
        // The shortest context is made first, as each one is the suffix of the next; the last
        // made, the longest, is returned.
        const std::uint32_t c1 = alloc_context();
        if (c1 == 0) return 0;
        set_num_stats(c1, 0);
        set_flags(c1, fl);
        store_state(one_state(c1), StateValue{new_sym, static_cast<std::uint8_t>(new_freq), up_branch});
        set_suffix(c1, c);
        set_successor(ps[--num_ps], c1);
        c = c1;
    } while (num_ps != 0);
    return c;
}

// The found symbol has no successor context: link it, and the suffixes' states that lack one,
// to the text, and find (or make) the context that follows.
std::uint32_t Model::reduce_order(std::uint32_t s1, std::uint32_t c) {
    const std::uint32_t c1 = c;
    const std::uint32_t up_branch = text_;
    const std::uint8_t fsym = symbol(found_state_);
    set_successor(found_state_, up_branch);
    ++order_fall_;

    std::uint32_t s = 0;
    for (unsigned guard = 0;; ++guard) {
        if (broken_ || guard > 256) {
            broken_ = true;
            return 0;
        }
        if (s1 != 0) {
            c = suffix(c);
            s = s1;
            s1 = 0;
        } else {
            // The symbol had no link even in the root, so the root itself is what follows.
            if (suffix(c) == 0) return c;
            c = suffix(c);
            if (num_stats(c) != 0) {
                s = find_state(c, fsym);
                if (freq(s) < kMaxFreq - 9) {
                    set_freq(s, freq(s) + 2u);
                    set_summ_freq(c, summ_freq(c) + 2u);
                }
            } else {
                s = one_state(c);
                set_freq(s, freq(s) + (freq(s) < 32));
            }
        }
        if (successor(s) != 0) break;
        set_successor(s, up_branch);
        ++order_fall_;
    }

    // Contexts lie above the text, so a link up to up_branch is raw and has to be turned into a
    // context first. create_successors starts from found_state_, which is set to s for the call
    // and then put back.
    if (successor(s) <= up_branch) {
        const std::uint32_t saved = found_state_;
        found_state_ = s;
        set_successor(s, create_successors(false, 0, c));
        found_state_ = saved;
    }
    // Only the found state lacked a link, so it can point straight at the context, and the text
    // byte is given back. update_model gives it back itself when the two contexts differ.
    if (order_fall_ == 1 && c1 == max_context_) {
        set_successor(found_state_, successor(s));
        --text_;
    }
    return successor(s);
}

// Adds the symbol just coded to every context from the longest one down to where it was found,
// and moves to the context that follows it.
void Model::update_model() {
    const std::uint8_t f_symbol = symbol(found_state_);
    const unsigned f_freq = freq(found_state_);
    std::uint32_t f_successor = successor(found_state_);
    std::uint32_t s = 0;

    // The next shorter context learns the symbol too, while the found frequency is low. Its state
    // is kept in s and handed on, so it is not counted twice.
    if (f_freq < kMaxFreq / 4 && suffix(min_context_) != 0) {
        const std::uint32_t c = suffix(min_context_);
        if (num_stats(c) == 0) {
            s = one_state(c);
            if (freq(s) < 32) set_freq(s, freq(s) + 1u);
        } else {
            s = stats(c);
            if (symbol(s) != f_symbol) {
                s = find_state(c, f_symbol);
                if (s != stats(c) && freq(s) >= freq(s - kStateSize)) {
                    swap_states(s, s - kStateSize);
                    s -= kStateSize;
                }
            }
            if (freq(s) < kMaxFreq - 9) {
                set_freq(s, freq(s) + 2u);
                set_summ_freq(c, summ_freq(c) + 2u);
            }
        }
    }

    std::uint32_t c = max_context_;
    if (order_fall_ == 0 && f_successor != 0) {
        const std::uint32_t cs = create_successors(true, s, min_context_);
        if (cs == 0) {
            set_successor(found_state_, 0);
            restore_model(c);
        } else {
            set_successor(found_state_, cs);
            max_context_ = cs;
        }
        return;
    }

    store8(text_, f_symbol);
    ++text_;
    std::uint32_t succ = text_;
    if (text_ >= units_start_) {
        restore_model(c);
        return;
    }

    if (f_successor == 0) {
        const std::uint32_t cs = reduce_order(s, min_context_);
        if (cs == 0) {
            restore_model(c);
            return;
        }
        f_successor = cs;
    } else if (f_successor < units_start_) {
        const std::uint32_t cs = create_successors(false, s, min_context_);
        if (cs == 0) {
            restore_model(c);
            return;
        }
        f_successor = cs;
    }

    // Back at full order, the states added below link to the context instead of the text, so the
    // byte just stored can be taken back.
    if (--order_fall_ == 0) {
        succ = f_successor;
        text_ -= (max_context_ != min_context_);
    }

    const unsigned ns = num_stats(min_context_);
    const std::uint32_t s0 = summ_freq(min_context_) - ns - f_freq;
    const unsigned flag = hi_bits_flag3(f_symbol);

    for (unsigned guard = 0; c != min_context_ && !broken_; c = suffix(c)) {
        if (c == 0 || ++guard > 256) {
            broken_ = true;
            return;
        }
        const unsigned ns1 = num_stats(c);
        if (ns1 != 0) {
            if ((ns1 & 1) != 0) {
                // An even number of states fills its units: grow the list by one unit.
                const unsigned old_nu = (ns1 + 1) >> 1;
                const unsigned i = u2i(old_nu);
                if (i != u2i(old_nu + 1)) {
                    const std::uint32_t ptr = alloc_units(i + 1);
                    if (ptr == 0) {
                        restore_model(c);
                        return;
                    }
                    const std::uint32_t old_ptr = stats(c);
                    copy_bytes(ptr, old_ptr, u2b(old_nu));
                    insert_node(old_ptr, i);
                    set_stats(c, ptr);
                }
            }
            // The sum grows by 1 with the frequencies untouched, which favours the escape, when
            // min_context_ knows far more symbols: ns1 1 against ns 5 passes, as 4 < 5.
            set_summ_freq(c, summ_freq(c) + (3 * ns1 + 1 < ns));
        } else {
            const std::uint32_t s2 = alloc_units(0);
            if (s2 == 0) {
                restore_model(c);
                return;
            }
            store_state(s2, load_state(one_state(c)));
            set_stats(c, s2);
            unsigned f = freq(s2);
            // update_bin raised this frequency in steps of 1, while list states rise by 4, so it
            // is doubled on entering a list, up to kMaxFreq - 4.
            f = f < kMaxFreq / 4 - 1 ? f * 2 : kMaxFreq - 4;
            set_freq(s2, f);
            set_summ_freq(c, f + init_esc_ + (ns > 2));
        }
        // The new state's frequency follows the symbol's share in min_context_. With f_freq 4, sum
        // 10 and s0 20, cf is 8 * 16 = 128 and sf 30; that is below 180, above 30 and at least
        // 120, giving 3, while the sum rises by 4.
        std::uint32_t cf = 2 * f_freq * (summ_freq(c) + 6u);
        const std::uint32_t sf = s0 + summ_freq(c);
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            set_summ_freq(c, summ_freq(c) + 4u);
        } else {
            cf = 4 + (cf > 9 * sf) + (cf > 12 * sf) + (cf > 15 * sf);
            set_summ_freq(c, summ_freq(c) + cf);
        }
        // The state goes after the last one, and the count is raised once it is written;
        // restore_model relies on it being last.
        const std::uint32_t s2 = stats(c) + (ns1 + 1) * kStateSize;
        store_state(s2, StateValue{f_symbol, static_cast<std::uint8_t>(cf), succ});
        set_flags(c, flags(c) | flag);
        set_num_stats(c, ns1 + 1);
    }
    max_context_ = min_context_ = f_successor;
}

// Halves the frequencies of the current context, keeping the list sorted, and drops the symbols
// whose frequency reaches zero.
void Model::rescale() {
    const std::uint32_t first = stats(min_context_);
    std::uint32_t s = found_state_;
    if (s != first) {
        const StateValue tmp = load_state(s);
        for (; s != first && !broken_; s -= kStateSize) copy_bytes(s, s - kStateSize, kStateSize);
        store_state(first, tmp);
    }
    std::uint32_t esc_freq = summ_freq(min_context_) - freq(s);
    set_freq(s, freq(s) + 4u);
    // While order_fall_ is not 0 the halving rounds up and a frequency of 1 survives; at full
    // order it becomes 0 and the symbol is dropped below.
    const unsigned adder = order_fall_ != 0;
    unsigned f = (freq(s) + adder) >> 1;
    set_freq(s, f);
    std::uint32_t sum_freq = f;

    unsigned i = num_stats(min_context_);
    if (i == 0) {
        broken_ = true;
        return;
    }
    do {
        s += kStateSize;
        esc_freq -= freq(s);
        f = (freq(s) + adder) >> 1;
        set_freq(s, f);
        sum_freq += f;
        if (f > freq(s - kStateSize)) {
            const StateValue tmp = load_state(s);
            std::uint32_t s1 = s;
            do {
                copy_bytes(s1, s1 - kStateSize, kStateSize);
                s1 -= kStateSize;
            } while (s1 != first && tmp.freq > freq(s1 - kStateSize));
            store_state(s1, tmp);
        }
    } while (--i);

    if (freq(s) == 0) {
        const unsigned num_stats_before = num_stats(min_context_);
        i = 0;
        do {
            ++i;
            s -= kStateSize;
        } while (freq(s) == 0 && s != first);
        // The list is sorted, so the zeros are at its end. Each dropped symbol gives the escape 1,
        // which also keeps the divisor below from being zero.
        esc_freq += i;
        const unsigned remaining = num_stats_before - i;
        set_num_stats(min_context_, remaining);
        if (remaining == 0) {
            StateValue tmp = load_state(first);
            unsigned nf = (2u * tmp.freq + esc_freq - 1) / esc_freq;
            if (nf > kMaxFreq / 3) nf = kMaxFreq / 3;
            tmp.freq = static_cast<std::uint8_t>(nf);
            insert_node(first, u2i((num_stats_before + 2) >> 1));
            set_flags(min_context_, (flags(min_context_) & kFlagPrevHigh) + hi_bits_flag3(tmp.symbol));
            found_state_ = one_state(min_context_);
            store_state(found_state_, tmp);
            return;
        }
        const unsigned n0 = (num_stats_before + 2) >> 1;
        const unsigned n1 = (remaining + 2) >> 1;
        if (n0 != n1) set_stats(min_context_, shrink_units(first, n0, n1));
        // A dropped symbol may have been the one that set bit 3, so the bit is worked out anew
        // from those left.
        unsigned fl = flags(min_context_) & ~0x08u;
        std::uint32_t t = stats(min_context_);
        for (unsigned k = 0; k <= remaining; ++k, t += kStateSize) fl |= hi_bits_flag3(symbol(t));
        set_flags(min_context_, fl);
    }
    set_summ_freq(min_context_, sum_freq + esc_freq - (esc_freq >> 1));
    set_flags(min_context_, flags(min_context_) | kFlagRescaled);
    found_state_ = stats(min_context_);
}

void Model::next_context() {
    const std::uint32_t c = successor(found_state_);
    // At full order with a context behind the state there is nothing to add, so the model just
    // steps on.
    if (order_fall_ == 0 && c >= units_start_) {
        min_context_ = max_context_ = c;
    } else {
        update_model();
        min_context_ = max_context_;
    }
}

// --- What the coders call.

bool Model::escape_to_suffix() {
    // max_context_ stays behind while min_context_ goes down; update_model later adds the symbol
    // to the contexts between them.
    ++order_fall_;
    const std::uint32_t next = suffix(min_context_);
    if (next == 0) return false;
    min_context_ = next;
    return true;
}

std::uint16_t& Model::bin_summ() {
    const std::uint32_t mc = min_context_;
    const unsigned f = freq(one_state(mc));
    const unsigned row = f == 0 ? 0 : kNs2Indx[f - 1];
    // The parts use separate bits: 0 to 6 for the suffix's symbol count, 1 for the last success, 8
    // and 16 for flags, 32 for a run length below zero. A suffix of three symbols, a success,
    // flags 8 and a negative run give 4 + 1 + 8 + 32 = 45.
    const unsigned col = kNs2BsIndx[num_stats(suffix(mc))] + prev_success_ + flags(mc) +
                         ((static_cast<std::uint32_t>(run_length_) >> 26) & 0x20);
    if (f == 0 || row >= bin_summ_.size() || col >= bin_summ_[0].size()) {
        broken_ = true;
        return bin_summ_[0][0];
    }
    return bin_summ_[row][col];
}

See& Model::make_esc_freq(unsigned num_masked, std::uint32_t& esc_freq) {
    const std::uint32_t mc = min_context_;
    const unsigned ns = num_stats(mc);
    if (ns == 0xFF) {
        esc_freq = 1;
        return dummy_see_;
    }
    const unsigned row = kNs2Indx[ns + 2] - 3u;
    // Bit 0 marks a high mean frequency, bit 1 that this context adds fewer new symbols than its
    // suffix would; the flags take the bits above.
    const unsigned col = (summ_freq(mc) > 11 * (ns + 1)) + 2 * (2 * ns < num_stats(suffix(mc)) + num_masked) + flags(mc);
    if (row >= see_.size() || col >= see_[0].size()) {
        broken_ = true;
        esc_freq = 1;
        return dummy_see_;
    }
    See& see = see_[row][col];
    esc_freq = see.take_mean();
    return see;
}

void Model::update1_0(std::uint32_t s) {
    found_state_ = s;
    prev_success_ = 2u * freq(s) >= summ_freq(min_context_);
    run_length_ += static_cast<std::int32_t>(prev_success_);
    set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
    const unsigned f = freq(s) + 4u;
    set_freq(s, f);
    // rescale can move the state, so it comes before next_context, which reads found_state_ again.
    if (f > kMaxFreq) rescale();
    next_context();
}

void Model::update1(std::uint32_t s) {
    found_state_ = s;
    set_freq(s, freq(s) + 4u);
    set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
    // The state climbs one place at a time. Without a swap its frequency is no higher than its
    // neighbour's, which is at most kMaxFreq, so rescaling is checked only after one.
    if (s != stats(min_context_) && freq(s) > freq(s - kStateSize)) {
        swap_states(s, s - kStateSize);
        found_state_ = s -= kStateSize;
        if (freq(s) > kMaxFreq) rescale();
    }
    next_context();
}

void Model::update2(std::uint32_t s) {
    found_state_ = s;
    set_summ_freq(min_context_, summ_freq(min_context_) + 4u);
    const unsigned f = freq(s) + 4u;
    set_freq(s, f);
    if (f > kMaxFreq) rescale();
    run_length_ = init_rl_;
    // The symbol was reached through an escape, so update_model runs without next_context's
    // shortcut, which would leave the longer contexts without it.
    update_model();
    min_context_ = max_context_;
}

void Model::update_bin(std::uint32_t s) {
    found_state_ = s;
    // Counting stops at 196, so the one-byte frequency cannot overflow and no rescale is needed
    // here.
    set_freq(s, freq(s) + (freq(s) < 196));
    prev_success_ = 1;
    ++run_length_;
    next_context();
}

}  // namespace ravelbox::ppmd8
