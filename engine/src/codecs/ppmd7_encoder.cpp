#include "codecs/ppmd7_encoder.h"

#include <array>
#include <string>

#include "codecs/ppmd7_decoder.h"

namespace ravelbox {
namespace {

using Ref = Ppmd7Model::Ref;

constexpr std::uint32_t kTopValue = 1u << 24;

unsigned mean(std::uint16_t prob) {
    return (prob + (1u << (Ppmd7Model::kPeriodBits - 2))) >> Ppmd7Model::kPeriodBits;
}

}  // namespace

IoResult<std::unique_ptr<Ppmd7Encoder>> Ppmd7Encoder::create(std::uint32_t order, std::uint32_t memory_size) {
    if (order < kPpmd7MinOrder || order > kPpmd7MaxOrder)
        return tl::unexpected(IoError::invalid_data("PPMd order " + std::to_string(order) + " is out of range"));
    if (memory_size < kPpmd7MinMemory || memory_size > kPpmd7MaxMemory)
        return tl::unexpected(IoError::invalid_data("PPMd memory size " + std::to_string(memory_size) + " is out of range"));
    if (memory_size > ppmd7_memory_cap())
        return tl::unexpected(IoError::message(
            IoKind::Other, "PPMd memory size " + std::to_string(memory_size) + " exceeds the memory limit"));
    auto model = Ppmd7Model::create(memory_size);
    if (!model) return tl::unexpected(IoError::message(IoKind::Other, "cannot allocate memory"));
    return std::make_unique<Ppmd7Encoder>(Key{}, std::move(model), order);
}

Ppmd7Encoder::Ppmd7Encoder(Key, std::unique_ptr<Ppmd7Model> model, unsigned order) : model_(std::move(model)) {
    model_->init(order);
}

void Ppmd7Encoder::encode(std::span<const std::byte> data, std::vector<std::byte>& out) {
    for (std::byte b : data) encode_symbol(std::to_integer<std::uint8_t>(b), out);
}

void Ppmd7Encoder::finish(std::vector<std::byte>& out) {
    for (int i = 0; i < 5; ++i) shift_low(out);
}

// The top byte of the low end goes out once no carry can change it any more; a run of 0xFF
// bytes waits in cache_size_ until the carry is known.
void Ppmd7Encoder::shift_low(std::vector<std::byte>& out) {
    if (static_cast<std::uint32_t>(low_) < 0xFF000000u || (low_ >> 32) != 0) {
        const auto carry = static_cast<std::uint8_t>(low_ >> 32);
        std::uint8_t temp = cache_;
        do {
            out.push_back(static_cast<std::byte>(static_cast<std::uint8_t>(temp + carry)));
            temp = 0xFF;
        } while (--cache_size_ != 0);
        cache_ = static_cast<std::uint8_t>(static_cast<std::uint32_t>(low_) >> 24);
    }
    ++cache_size_;
    low_ = static_cast<std::uint32_t>(static_cast<std::uint32_t>(low_) << 8);
}

void Ppmd7Encoder::normalize(std::vector<std::byte>& out) {
    while (range_ < kTopValue) {
        range_ <<= 8;
        shift_low(out);
    }
}

void Ppmd7Encoder::encode(std::uint32_t start, std::uint32_t size, std::uint32_t total, std::vector<std::byte>& out) {
    range_ /= total;
    low_ += std::uint64_t{start} * range_;
    range_ *= size;
    normalize(out);
}

void Ppmd7Encoder::encode_symbol(std::uint8_t symbol, std::vector<std::byte>& out) {
    Ppmd7Model& m = *model_;
    std::array<std::uint8_t, 256> allowed;
    Ref mc = m.min_context;
    if (m.num_stats(mc) != 1) {
        Ref s = m.stats(mc);
        const std::uint32_t summ = m.summ_freq(mc);
        if (m.symbol(s) == symbol) {
            encode(0, m.freq(s), summ, out);
            m.found_state = s;
            m.update1_0();
            return;
        }
        m.prev_success = 0;
        std::uint32_t sum = m.freq(s);
        const unsigned ns = m.num_stats(mc);
        for (unsigned i = 1; i < ns; ++i) {
            s += Ppmd7Model::kStateSize;
            if (m.symbol(s) == symbol) {
                encode(sum, m.freq(s), summ, out);
                m.found_state = s;
                m.update1();
                return;
            }
            sum += m.freq(s);
        }
        m.hi_bits_flag = m.hb2_flag(m.symbol(m.found_state));
        allowed.fill(1);
        Ref t = m.stats(mc);
        for (unsigned i = 0; i < ns; ++i, t += Ppmd7Model::kStateSize) allowed[m.symbol(t)] = 0;
        encode(sum, summ - sum, summ, out);
    } else {
        std::uint16_t& prob = m.bin_summ();
        const Ref s = Ppmd7Model::one_state(mc);
        const std::uint32_t bound = (range_ >> Ppmd7Model::kBinScaleBits) * prob;
        if (m.symbol(s) == symbol) {
            range_ = bound;
            normalize(out);
            prob = static_cast<std::uint16_t>(prob + (1u << Ppmd7Model::kIntBits) - mean(prob));
            m.found_state = s;
            m.update_bin();
            return;
        }
        low_ += bound;
        range_ -= bound;
        normalize(out);
        prob = static_cast<std::uint16_t>(prob - mean(prob));
        m.init_esc = Ppmd7Model::exp_escape(prob);
        allowed.fill(1);
        allowed[m.symbol(s)] = 0;
        m.prev_success = 0;
    }

    for (;;) {
        const unsigned num_masked = m.num_stats(mc);
        do {
            ++m.order_fall;
            const Ref suffix = m.suffix(mc);
            // Past the order-0 context only the end mark is left, which 7z streams do not use;
            // every byte is in the order-0 context, so this is never reached.
            if (suffix == 0) return;
            mc = suffix;
        } while (m.num_stats(mc) == num_masked);
        m.min_context = mc;

        std::uint32_t esc_freq = 0;
        Ppmd7Model::See& see = m.make_esc_freq(num_masked, esc_freq);
        const unsigned ns = m.num_stats(mc);
        Ref s = m.stats(mc);
        std::uint32_t sum = 0;
        Ref found = 0;
        std::uint32_t low = 0;
        for (unsigned i = 0; i < ns; ++i, s += Ppmd7Model::kStateSize) {
            const std::uint8_t cur = m.symbol(s);
            if (!allowed[cur]) continue;
            if (cur == symbol) {
                found = s;
                low = sum;
            }
            sum += m.freq(s);
            allowed[cur] = 0;
        }
        if (found != 0) {
            encode(low, m.freq(found), sum + esc_freq, out);
            Ppmd7Model::see_update(see);
            m.found_state = found;
            m.update2();
            return;
        }
        encode(sum, esc_freq, sum + esc_freq, out);
        see.summ = static_cast<std::uint16_t>(see.summ + sum + esc_freq);
    }
}

}  // namespace ravelbox
