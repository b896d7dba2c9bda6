// The brotli stream writer: the given quality, a 22-bit window, output in 64 KiB pieces.
#include <brotli/encode.h>

#include <algorithm>
#include <vector>

#include "codecs/stream_encoder.h"

namespace ravelbox {

namespace {

constexpr std::size_t kOutBuffer = 65'536;
constexpr int kWindowBits = 22;

struct EncoderFree {
    void operator()(BrotliEncoderState* s) const { BrotliEncoderDestroyInstance(s); }
};

IoError refused() { return IoError::message(IoKind::InvalidData, "Invalid Data"); }

class BrotliWriter final : public StreamEncoder {
public:
    BrotliWriter(Writer& out, int quality) : out_(out), buffer_(kOutBuffer) {
        state_.reset(BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
        if (state_) {
            BrotliEncoderSetParameter(state_.get(), BROTLI_PARAM_QUALITY,
                                      static_cast<std::uint32_t>(std::clamp(quality, BROTLI_MIN_QUALITY, BROTLI_MAX_QUALITY)));
            BrotliEncoderSetParameter(state_.get(), BROTLI_PARAM_LGWIN, kWindowBits);
        }
    }

    IoResult<void> write(std::span<const std::byte> data) override {
        if (data.empty()) return {};
        return run(BROTLI_OPERATION_PROCESS, data);
    }

    IoResult<void> finish() override { return run(BROTLI_OPERATION_FINISH, {}); }

private:
    IoResult<void> run(BrotliEncoderOperation op, std::span<const std::byte> data) {
        // Creation fails only when memory runs out; that is reported on first use, since making the
        // writer cannot fail.
        if (!state_) return tl::unexpected(IoError::message(IoKind::Other, "can't allocate memory"));
        std::size_t avail_in = data.size();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(data.data());
        for (;;) {
            std::size_t avail_out = buffer_.size();
            auto* next_out = reinterpret_cast<std::uint8_t*>(buffer_.data());
            if (!BrotliEncoderCompressStream(state_.get(), op, &avail_in, &next_in, &avail_out, &next_out, nullptr)) {
                return tl::unexpected(refused());
            }
            const std::size_t produced = buffer_.size() - avail_out;
            if (produced > 0) {
                if (auto r = out_.write(std::span(buffer_).first(produced)); !r) return r;
            }
            if (op == BROTLI_OPERATION_FINISH) {
                if (BrotliEncoderIsFinished(state_.get())) return {};
            } else if (avail_in == 0 && !BrotliEncoderHasMoreOutput(state_.get())) {
                return {};
            }
        }
    }

    Writer& out_;
    std::unique_ptr<BrotliEncoderState, EncoderFree> state_;
    std::vector<std::byte> buffer_;
};

}  // namespace

std::unique_ptr<StreamEncoder> brotli_writer(Writer& out, int quality) {
    return std::make_unique<BrotliWriter>(out, quality);
}

}  // namespace ravelbox
