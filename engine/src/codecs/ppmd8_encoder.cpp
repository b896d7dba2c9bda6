/*
 * Range-codes bytes under a PPMd model. encode passes each byte to encode_symbol, which looks for
 * it in the model's current context, codes escapes down to a shorter context that holds it, and
 * then calls the model's update for the state it found, so the next byte starts from the context
 * that update left. low_ and range_ hold the coding interval across calls, and normalize moves
 * settled bytes out of it. finish has to come last, since it empties the interval.
 */
#include "codecs/ppmd8_encoder.h"

#include "common/bytes.h"

namespace ravelbox {

using ppmd8::Model;

namespace {
constexpr unsigned kEndMark = 256;  // no byte value: the coder escapes down through every context
}  // namespace

IoResult<std::unique_ptr<Ppmd8ZipEncoder>> Ppmd8ZipEncoder::create(unsigned order, unsigned memory_mib,
                                                                   ppmd8::RestoreMethod restore) {
    if (memory_mib < 1 || memory_mib > 256)
        return tl::unexpected(IoError::message(IoKind::InvalidInput, "PPMd memory size out of range"));
    auto model = Model::create(order, static_cast<std::uint32_t>(memory_mib) << 20, restore);
    if (!model) return tl::unexpected(model.error());
    // Order 8 with 16 MiB gives 7 | 15 << 4 = 0xF7 below the method bits. Storing the size less
    // one lets 256 MiB fit eight bits.
    const unsigned props = (order - 1) | (memory_mib - 1) << 4 | static_cast<unsigned>(restore) << 12;
    std::array<std::byte, 2> header{};
    store_le16(header.data(), static_cast<std::uint16_t>(props));
    return std::make_unique<Ppmd8ZipEncoder>(Key{}, std::move(*model), header);
}

void Ppmd8ZipEncoder::encode(std::span<const std::byte> data, std::vector<std::byte>& out) {
    for (std::byte b : data) encode_symbol(std::to_integer<unsigned>(b), out);
}

void Ppmd8ZipEncoder::finish(std::vector<std::byte>& out) {
    // The end mark, an escape out of the root context: our reader stops at the entry's size, but
    // readers that decode to the mark need it, and 7zz writes it too.
    encode_symbol(kEndMark, out);
    for (int i = 0; i < 4; ++i, low_ <<= 8) out.push_back(static_cast<std::byte>(low_ >> 24));
}

// Sends out top bytes that can no longer change, so no carry has to reach bytes already sent. On
// return range_ is at least 2^15, which leaves code a nonzero quotient for totals up to that.
void Ppmd8ZipEncoder::normalize(std::vector<std::byte>& out) {
    constexpr std::uint32_t kTop = 1u << 24;
    constexpr std::uint32_t kBot = 1u << 15;
    for (;;) {
        if ((low_ ^ (low_ + range_)) >= kTop) {
            if (range_ >= kBot) return;
            // The interval straddles two top bytes but is too narrow, so it is cut at the next
            // multiple of 2^15: low_ 0x12FFFF00 with range_ 0x200 keeps 0x100, and 0x12 can go
            // out.
            range_ = (0u - low_) & (kBot - 1);
        }
        out.push_back(static_cast<std::byte>(low_ >> 24));
        range_ <<= 8;
        low_ <<= 8;
    }
}

void Ppmd8ZipEncoder::code(std::uint32_t start, std::uint32_t size, std::uint32_t total, std::vector<std::byte>& out) {
    range_ /= total;
    low_ += start * range_;
    range_ *= size;
    normalize(out);
}

void Ppmd8ZipEncoder::code_bin(std::uint32_t start, std::uint32_t size, std::vector<std::byte>& out) {
    range_ >>= 14;
    low_ += start * range_;
    range_ *= size;
    normalize(out);
}

// The mirror of the decoder's symbol step: the same model calls in the same order.
void Ppmd8ZipEncoder::encode_symbol(unsigned sym, std::vector<std::byte>& out) {
    Model& m = *model_;
    std::array<bool, 256> masked{};
    const auto mean = [](unsigned prob) { return (prob + (1u << (ppmd8::kPeriodBits - 2))) >> ppmd8::kPeriodBits; };
    std::uint32_t ctx = m.min_context();
    if (m.num_stats(ctx) != 0) {
        std::uint32_t s = m.stats(ctx);
        const std::uint32_t summ = m.summ_freq(ctx);
        if (m.symbol(s) == sym) {
            code(0, m.freq(s), summ, out);
            m.update1_0(s);
            return;
        }
        m.clear_prev_success();
        std::uint32_t hi = m.freq(s);
        for (unsigned i = m.num_stats(ctx); i != 0; --i) {
            s += Model::kStateSize;
            if (m.symbol(s) == sym) {
                code(hi, m.freq(s), summ, out);
                m.update1(s);
                return;
            }
            hi += m.freq(s);
        }
        // The escape takes what the frequencies leave of the sum: with frequencies 5 and 3 and
        // summ 10 it gets 8 to 10.
        code(hi, summ - hi, summ, out);
        std::uint32_t t = m.stats(ctx);
        for (unsigned i = 0; i <= m.num_stats(ctx); ++i, t += Model::kStateSize) masked[m.symbol(t)] = true;
    } else {
        // prob refers into the model's table, at a place chosen by the current context. It is
        // coded with first and adjusted after, both before update_bin moves the model on.
        std::uint16_t& prob = m.bin_summ();
        const std::uint32_t s = Model::one_state(ctx);
        if (m.symbol(s) == sym) {
            code_bin(0, prob, out);
            prob = static_cast<std::uint16_t>(prob + (1u << ppmd8::kIntBits) - mean(prob));
            m.update_bin(s);
            return;
        }
        code_bin(prob, ppmd8::kBinScale - prob, out);
        prob = static_cast<std::uint16_t>(prob - mean(prob));
        m.set_init_esc_from(prob);
        masked[m.symbol(s)] = true;
        m.clear_prev_success();
    }
    for (;;) {
        // A shorter context with as many symbols as the last one holds just the masked ones, so an
        // escape there would say nothing and the loop steps past it.
        const unsigned num_masked = m.num_stats(m.min_context());
        do {
            // The root holds every byte value, so a byte is always found before this.
            if (!m.escape_to_suffix()) return;
        } while (m.num_stats(m.min_context()) == num_masked);
        ctx = m.min_context();
        std::uint32_t esc_freq = 0;
        ppmd8::See& see = m.make_esc_freq(num_masked, esc_freq);
        std::uint32_t hi = 0;
        std::uint32_t low = 0;
        std::uint32_t target = 0;
        std::uint32_t s = m.stats(ctx);
        for (unsigned i = 0; i <= m.num_stats(ctx); ++i, s += Model::kStateSize) {
            if (masked[m.symbol(s)]) continue;
            if (m.symbol(s) == sym) {
                target = s;
                low = hi;
            }
            hi += m.freq(s);
        }
        const std::uint32_t total = hi + esc_freq;
        if (target != 0) {
            code(low, m.freq(target), total, out);
            see.update();
            m.update2(target);
            return;
        }
        code(hi, esc_freq, total, out);
        // A failed search adds the whole total to the estimate, which raises the escape's share
        // next time.
        see.summ = static_cast<std::uint16_t>(see.summ + total);
        s = m.stats(ctx);
        for (unsigned i = 0; i <= m.num_stats(ctx); ++i, s += Model::kStateSize) masked[m.symbol(s)] = true;
    }
}

}  // namespace ravelbox
