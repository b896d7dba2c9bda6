#include "codecs/ppmd8_decoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "common/bytes.h"
#include "codecs/ppmd8_model.h"
#include "common/memory_limit.h"

namespace ravelbox {
namespace {

using ppmd8::Model;

IoError damaged() { return IoError::invalid_data("PPMd data is damaged"); }

// The carry-less range decoder of variant I. Low, Range and Code follow the encoder's registers;
// a byte wanted past the end of the packed data is noted and makes the stream fail.
class RangeDecoder {
public:
    explicit RangeDecoder(Reader& in) : in_(in) {}

    bool init() {
        low_ = 0;
        range_ = 0xFFFFFFFF;
        code_ = 0;
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next_byte();
        return code_ != 0xFFFFFFFF;
    }

    // The position of the code within `total` equal parts of the range; nullopt when the range is
    // too small to split that way.
    std::optional<std::uint32_t> threshold(std::uint32_t total) {
        if (total == 0 || range_ / total == 0) return std::nullopt;
        range_ /= total;
        return (code_ - low_) / range_;
    }
    // The same against the binary contexts' fixed scale of 2^14.
    std::uint32_t bin_threshold() {
        range_ >>= 14;
        return (code_ - low_) / range_;
    }

    void decode(std::uint32_t start, std::uint32_t size) {
        low_ += start * range_;
        range_ *= size;
        normalize();
    }

    bool failed() const { return overrun_ || error_.has_value() || stuck_; }
    std::optional<IoError> take_error() { return std::move(error_); }
    bool overrun() const { return overrun_; }

private:
    static constexpr std::uint32_t kTop = 1u << 24;
    static constexpr std::uint32_t kBot = 1u << 15;

    void normalize() {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ >= kBot) return;
                // The range straddles a top-byte boundary but has grown too small: cut it at the
                // next multiple of kBot so the top byte settles.
                range_ = (0u - low_) & (kBot - 1);
                if (range_ == 0) {
                    stuck_ = true;
                    return;
                }
            }
            code_ = (code_ << 8) | next_byte();
            range_ <<= 8;
            low_ <<= 8;
            if (range_ == 0) {
                stuck_ = true;
                return;
            }
        }
    }

    std::uint32_t next_byte() {
        if (pos_ == len_) {
            if (overrun_ || error_) return 0;
            auto n = in_.read(buffer_);
            if (!n) {
                error_ = std::move(n.error());
                return 0;
            }
            if (*n == 0) {
                overrun_ = true;
                return 0;
            }
            pos_ = 0;
            len_ = *n;
        }
        return std::to_integer<std::uint32_t>(buffer_[pos_++]);
    }

    Reader& in_;
    std::array<std::byte, 1 << 16> buffer_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    bool overrun_ = false;
    bool stuck_ = false;
    std::optional<IoError> error_;
    std::uint32_t low_ = 0;
    std::uint32_t range_ = 0;
    std::uint32_t code_ = 0;
};

class Ppmd8ZipReader final : public Reader {
public:
    Ppmd8ZipReader(std::unique_ptr<Reader> packed, std::unique_ptr<Model> model, std::uint64_t unpacked_size)
        : packed_(std::move(packed)), model_(std::move(model)), rc_(*packed_), remaining_(unpacked_size) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_) return tl::unexpected(*failure_);
        if (remaining_ == 0 || buf.empty()) return 0;
        if (!started_) {
            started_ = true;
            if (!rc_.init()) return fail();
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
        for (std::size_t i = 0; i < n; ++i) {
            const int sym = decode_symbol();
            if (sym < 0 || rc_.failed() || model_->broken()) return fail();
            buf[i] = static_cast<std::byte>(sym);
        }
        remaining_ -= n;
        return n;
    }

private:
    tl::unexpected<IoError> fail() {
        if (auto err = rc_.take_error()) failure_ = std::move(*err);
        else if (rc_.overrun()) failure_ = IoError::invalid_data("PPMd data ends too soon");
        else failure_ = damaged();
        return tl::unexpected(*failure_);
    }

    // One symbol (0-255); -1 at the end mark, -2 for a code no symbol owns.
    int decode_symbol() {
        Model& m = *model_;
        std::array<bool, 256> masked{};
        std::uint32_t ctx = m.min_context();
        if (m.num_stats(ctx) != 0) {
            std::uint32_t s = m.stats(ctx);
            const std::uint32_t summ = m.summ_freq(ctx);
            const auto count = rc_.threshold(summ);
            if (!count) return -2;
            std::uint32_t hi = m.freq(s);
            if (*count < hi) {
                rc_.decode(0, hi);
                const int sym = m.symbol(s);
                m.update1_0(s);
                return sym;
            }
            m.clear_prev_success();
            for (unsigned i = m.num_stats(ctx); i != 0; --i) {
                s += Model::kStateSize;
                const std::uint32_t f = m.freq(s);
                hi += f;
                if (hi > *count) {
                    rc_.decode(hi - f, f);
                    const int sym = m.symbol(s);
                    m.update1(s);
                    return sym;
                }
            }
            if (*count >= summ) return -2;
            rc_.decode(hi, summ - hi);
            std::uint32_t t = m.stats(ctx);
            for (unsigned i = 0; i <= m.num_stats(ctx); ++i, t += Model::kStateSize) masked[m.symbol(t)] = true;
        } else {
            std::uint16_t& prob = m.bin_summ();
            const std::uint32_t count = rc_.bin_threshold();
            if (count < prob) {
                rc_.decode(0, prob);
                prob = static_cast<std::uint16_t>(prob + (1u << ppmd8::kIntBits) - mean(prob));
                const std::uint32_t s = Model::one_state(ctx);
                const int sym = m.symbol(s);
                m.update_bin(s);
                return sym;
            }
            if (count >= ppmd8::kBinScale) return -2;
            rc_.decode(prob, ppmd8::kBinScale - prob);
            prob = static_cast<std::uint16_t>(prob - mean(prob));
            m.set_init_esc_from(prob);
            masked[m.symbol(Model::one_state(ctx))] = true;
            m.clear_prev_success();
        }

        std::array<std::uint32_t, 256> ps{};
        for (;;) {
            if (rc_.failed() || m.broken()) return -2;
            const unsigned num_masked = m.num_stats(m.min_context());
            do {
                if (!m.escape_to_suffix()) return -1;
            } while (m.num_stats(m.min_context()) == num_masked);
            ctx = m.min_context();
            const unsigned ns = m.num_stats(ctx);
            if (ns < num_masked) return -2;
            const unsigned num = ns - num_masked;
            std::uint32_t hi = 0;
            unsigned found = 0;
            std::uint32_t s = m.stats(ctx);
            for (unsigned i = 0; i <= ns && found < num; ++i, s += Model::kStateSize) {
                if (masked[m.symbol(s)]) continue;
                hi += m.freq(s);
                ps[found++] = s;
            }
            if (found != num) return -2;

            std::uint32_t esc_freq = 0;
            ppmd8::See& see = m.make_esc_freq(num_masked, esc_freq);
            const std::uint32_t freq_sum = esc_freq + hi;
            const auto count = rc_.threshold(freq_sum);
            if (!count) return -2;
            if (*count < hi) {
                std::uint32_t acc = 0;
                unsigned k = 0;
                for (;; ++k) {
                    acc += m.freq(ps[k]);
                    if (acc > *count) break;
                }
                const std::uint32_t f = m.freq(ps[k]);
                rc_.decode(acc - f, f);
                see.update();
                const int sym = m.symbol(ps[k]);
                m.update2(ps[k]);
                return sym;
            }
            if (*count >= freq_sum) return -2;
            rc_.decode(hi, freq_sum - hi);
            see.summ = static_cast<std::uint16_t>(see.summ + freq_sum);
            for (unsigned k = 0; k < num; ++k) masked[m.symbol(ps[k])] = true;
        }
    }

    static unsigned mean(std::uint16_t prob) { return (prob + (1u << (ppmd8::kPeriodBits - 2))) >> ppmd8::kPeriodBits; }

    std::unique_ptr<Reader> packed_;
    std::unique_ptr<Model> model_;
    RangeDecoder rc_;
    std::uint64_t remaining_;
    bool started_ = false;
    std::optional<IoError> failure_;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> make_ppmd8_zip_decoder(std::unique_ptr<Reader> packed, std::uint64_t unpacked_size) {
    std::array<std::byte, 2> header{};
    if (auto r = packed->read_exact(header); !r) {
        if (r.error().kind() == IoKind::UnexpectedEof) return tl::unexpected(IoError::invalid_data("PPMd header is missing"));
        return tl::unexpected(r.error());
    }
    const unsigned props = load_le16(header.data());
    const unsigned order = (props & 0x0F) + 1;
    const std::uint32_t memory_mib = ((props >> 4) & 0xFF) + 1;
    const unsigned restore = props >> 12;
    if (order < ppmd8::kMinOrder) return tl::unexpected(IoError::invalid_data("PPMd model order out of range"));
    if (restore > 1) return tl::unexpected(IoError::invalid_data("PPMd restoration method not allowed in ZIP"));
    if (const std::uint64_t limit = decoder_memory_limit(); std::uint64_t{memory_mib} << 20 > limit)
        return tl::unexpected(memory_limit_error(std::uint64_t{memory_mib} << 20, limit));
    auto model = Model::create(order, memory_mib << 20, static_cast<ppmd8::RestoreMethod>(restore));
    if (!model) return tl::unexpected(model.error());
    return std::make_unique<Ppmd8ZipReader>(std::move(packed), std::move(*model), unpacked_size);
}

}  // namespace ravelbox
