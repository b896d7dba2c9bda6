#include "codecs/ppmd7_decoder.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "codecs/ppmd7_model.h"
#include "codecs/ppmd7_symbol.h"
#include "common/memory_limit.h"

namespace ravelbox {
namespace {

constexpr std::uint32_t kTopValue = 1u << 24;
constexpr std::size_t kInputChunk = 64 * 1024;

IoError corrupt() { return IoError::invalid_data("PPMd data is corrupt"); }

// The packed bytes, one at a time. Past the end (or after a failure of the inner reader) it gives
// zeros and remembers why, so the decoder can stop at the next symbol boundary.
class PackedInput {
public:
    explicit PackedInput(std::unique_ptr<Reader> inner) : inner_(std::move(inner)), buffer_(kInputChunk) {}

    std::uint8_t next() {
        if (pos_ == len_ && !refill()) return 0;
        return std::to_integer<std::uint8_t>(buffer_[pos_++]);
    }
    bool failed() const { return ran_out_ || error_.has_value(); }
    IoError failure() const {
        if (error_) return *error_;
        return IoError::invalid_data("PPMd data ends early");
    }

private:
    bool refill() {
        if (failed()) return false;
        auto n = inner_->read(buffer_);
        if (!n) {
            error_ = n.error();
            return false;
        }
        if (*n == 0) {
            ran_out_ = true;
            return false;
        }
        pos_ = 0;
        len_ = *n;
        return true;
    }

    std::unique_ptr<Reader> inner_;
    std::vector<std::byte> buffer_;
    std::size_t pos_ = 0, len_ = 0;
    bool ran_out_ = false;
    std::optional<IoError> error_;
};

// 7z's range decoder for PPMd: a 32-bit range with byte-wise normalisation and any total.
class RangeDecoder {
public:
    explicit RangeDecoder(PackedInput& in) : in_(in) {}

    // The first byte is always zero and the code starts below the full range.
    bool init() {
        code_ = 0;
        range_ = 0xFFFFFFFF;
        if (in_.next() != 0) return false;
        for (int i = 0; i < 4; ++i) code_ = code_ << 8 | in_.next();
        return code_ < 0xFFFFFFFF;
    }
    std::uint32_t threshold(std::uint32_t total) { return code_ / (range_ /= total); }
    void decode(std::uint32_t start, std::uint32_t size) {
        code_ -= start * range_;
        range_ *= size;
        normalize();
    }
    unsigned decode_bit(std::uint32_t size0, std::uint32_t total) {
        const std::uint32_t bound = (range_ / total) * size0;
        unsigned bit;
        if (code_ < bound) {
            bit = 0;
            range_ = bound;
        } else {
            bit = 1;
            code_ -= bound;
            range_ -= bound;
        }
        normalize();
        return bit;
    }
    // A stream the encoder flushed completely ends with the code at zero.
    bool finished_ok() const { return code_ == 0; }

private:
    void normalize() {
        if (range_ < kTopValue) {
            code_ = code_ << 8 | in_.next();
            range_ <<= 8;
            if (range_ < kTopValue) {
                code_ = code_ << 8 | in_.next();
                range_ <<= 8;
            }
        }
    }

    PackedInput& in_;
    std::uint32_t range_ = 0;
    std::uint32_t code_ = 0;
};

class Ppmd7Decoder final : public Reader {
public:
    Ppmd7Decoder(std::unique_ptr<Reader> packed, std::unique_ptr<Ppmd7Model> model, unsigned order,
                 std::uint64_t unpacked_size)
        : in_(std::move(packed)), rc_(in_), model_(std::move(model)), order_(order), remaining_(unpacked_size) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_) return tl::unexpected(*failure_);
        if (remaining_ == 0 || buf.empty()) return 0;
        if (!started_) {
            started_ = true;
            model_->init(order_);
            if (!rc_.init()) return fail(in_.failed() ? in_.failure() : corrupt());
        }
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
        for (std::size_t i = 0; i < want; ++i) {
            const int sym = ppmd7_decode_symbol(*model_, rc_);
            if (in_.failed()) return fail(in_.failure());
            if (sym == kPpmd7EndMark) return fail(IoError::invalid_data("PPMd data ends before its declared size"));
            if (sym < 0 || model_->broken()) return fail(corrupt());
            buf[i] = static_cast<std::byte>(sym);
        }
        remaining_ -= want;
        if (remaining_ == 0 && !rc_.finished_ok()) return fail(corrupt());
        return want;
    }

private:
    tl::unexpected<IoError> fail(IoError err) {
        failure_ = err;
        return tl::unexpected(std::move(err));
    }

    PackedInput in_;
    RangeDecoder rc_;
    std::unique_ptr<Ppmd7Model> model_;
    unsigned order_;
    std::uint64_t remaining_;
    bool started_ = false;
    std::optional<IoError> failure_;
};

}  // namespace

std::uint64_t ppmd7_memory_cap() {
    constexpr std::uint64_t kCap = std::uint64_t{2} << 30;
    return std::min(kCap, decoder_memory_limit());
}

IoResult<std::unique_ptr<Reader>> make_ppmd7_decoder(std::unique_ptr<Reader> packed, std::uint32_t order,
                                                     std::uint32_t memory_size, std::uint64_t unpacked_size) {
    if (order < kPpmd7MinOrder || order > kPpmd7MaxOrder)
        return tl::unexpected(IoError::invalid_data("PPMd order " + std::to_string(order) + " is out of range"));
    if (memory_size < kPpmd7MinMemory || memory_size > kPpmd7MaxMemory)
        return tl::unexpected(IoError::invalid_data("PPMd memory size " + std::to_string(memory_size) + " is out of range"));
    if (const std::uint64_t cap = ppmd7_memory_cap(); memory_size > cap)
        return tl::unexpected(memory_limit_error(memory_size, cap));
    auto model = Ppmd7Model::create(memory_size);
    if (!model) return tl::unexpected(IoError::message(IoKind::Other, "cannot allocate memory"));
    return std::unique_ptr<Reader>(
        std::make_unique<Ppmd7Decoder>(std::move(packed), std::move(model), order, unpacked_size));
}

}  // namespace ravelbox
