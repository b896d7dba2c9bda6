#include "codecs/bcj2_decoder.h"

#include <array>
#include <cstdint>
#include <vector>

#include "common/bytes.h"

namespace ravelbox {
namespace {

// A byte-at-a-time view of a Reader through a buffer of its own.
class ByteInput {
public:
    ByteInput(std::unique_ptr<Reader> inner, std::size_t buffer_size)
        : inner_(std::move(inner)), buffer_(buffer_size) {}

    // The next byte, nothing at the end of the stream, or the inner reader's failure.
    IoResult<std::optional<std::uint8_t>> next() {
        if (pos_ == len_) {
            auto n = inner_->read(buffer_);
            if (!n) return tl::unexpected(n.error());
            if (*n == 0) return std::optional<std::uint8_t>{};
            pos_ = 0;
            len_ = *n;
        }
        return std::optional<std::uint8_t>{std::to_integer<std::uint8_t>(buffer_[pos_++])};
    }

    // The next byte; the end of the stream is a failure with `what`.
    IoResult<std::uint8_t> need(const char* what) {
        auto b = next();
        if (!b) return tl::unexpected(b.error());
        if (!*b) return tl::unexpected(IoError::invalid_data(what));
        return **b;
    }

private:
    std::unique_ptr<Reader> inner_;
    std::vector<std::byte> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

constexpr std::uint32_t kTopValue = 1u << 24;
constexpr int kProbBits = 11;
constexpr std::uint32_t kProbInit = 1u << (kProbBits - 1);
constexpr int kMoveBits = 5;

bool is_branch(std::uint8_t prev, std::uint8_t b) {
    return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

class Bcj2Decoder final : public Reader {
public:
    Bcj2Decoder(std::unique_ptr<Reader> main, std::unique_ptr<Reader> calls, std::unique_ptr<Reader> jumps,
                std::unique_ptr<Reader> decisions)
        : main_(std::move(main), 64 * 1024),
          calls_(std::move(calls), 16 * 1024),
          jumps_(std::move(jumps), 16 * 1024),
          decisions_(std::move(decisions), 16 * 1024) {
        probs_.fill(kProbInit);
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (!started_) {
            // The range decoder starts with five bytes; the first only fills the top of the code.
            for (int i = 0; i < 5; ++i) {
                auto b = decisions_.need("bcj2 decision stream is too short");
                if (!b) return tl::unexpected(b.error());
                code_ = code_ << 8 | *b;
            }
            started_ = true;
        }
        std::size_t out = 0;
        while (out < buf.size()) {
            if (pending_len_ > 0) {
                buf[out++] = static_cast<std::byte>(pending_[pending_pos_++]);
                --pending_len_;
                continue;
            }
            if (finished_) break;
            auto next = main_.next();
            if (!next) return tl::unexpected(next.error());
            if (!*next) {
                finished_ = true;
                break;
            }
            const std::uint8_t b = **next;
            buf[out++] = static_cast<std::byte>(b);
            ++position_;
            if (!is_branch(prev_, b)) {
                prev_ = b;
                continue;
            }
            const std::size_t index = b == 0xE8 ? prev_ : b == 0xE9 ? 256 : 257;
            auto converted = decode_bit(probs_[index]);
            if (!converted) return tl::unexpected(converted.error());
            if (!*converted) {
                prev_ = b;
                continue;
            }
            ByteInput& targets = b == 0xE8 ? calls_ : jumps_;
            std::uint32_t absolute = 0;
            for (int i = 0; i < 4; ++i) {
                auto t = targets.need(b == 0xE8 ? "bcj2 call stream is too short" : "bcj2 jump stream is too short");
                if (!t) return tl::unexpected(t.error());
                absolute = absolute << 8 | *t;
            }
            // Targets are stored absolute; the program holds them relative to the next instruction.
            const std::uint32_t relative = absolute - (position_ + 4);
            for (int i = 0; i < 4; ++i) pending_[i] = static_cast<std::uint8_t>(relative >> (8 * i));
            pending_pos_ = 0;
            pending_len_ = 4;
            position_ += 4;
            prev_ = static_cast<std::uint8_t>(relative >> 24);
        }
        return out;
    }

private:
    IoResult<bool> decode_bit(std::uint16_t& prob) {
        const std::uint32_t bound = (range_ >> kProbBits) * prob;
        bool bit;
        if (code_ < bound) {
            range_ = bound;
            prob = static_cast<std::uint16_t>(prob + (((1u << kProbBits) - prob) >> kMoveBits));
            bit = false;
        } else {
            range_ -= bound;
            code_ -= bound;
            prob = static_cast<std::uint16_t>(prob - (prob >> kMoveBits));
            bit = true;
        }
        if (range_ < kTopValue) {
            auto b = decisions_.need("bcj2 decision stream is too short");
            if (!b) return tl::unexpected(b.error());
            range_ <<= 8;
            code_ = code_ << 8 | *b;
        }
        return bit;
    }

    ByteInput main_, calls_, jumps_, decisions_;
    std::array<std::uint16_t, 258> probs_{};
    std::uint32_t range_ = 0xFFFFFFFF;
    std::uint32_t code_ = 0;
    std::uint32_t position_ = 0;  // output position, wrapping as the format's 32-bit arithmetic does
    std::uint8_t prev_ = 0;
    std::array<std::uint8_t, 4> pending_{};
    std::size_t pending_pos_ = 0;
    std::size_t pending_len_ = 0;
    bool started_ = false;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<Reader> make_bcj2_decoder(std::unique_ptr<Reader> main, std::unique_ptr<Reader> calls,
                                          std::unique_ptr<Reader> jumps, std::unique_ptr<Reader> decisions) {
    return std::make_unique<Bcj2Decoder>(std::move(main), std::move(calls), std::move(jumps), std::move(decisions));
}

}  // namespace ravelbox
