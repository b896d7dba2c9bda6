#include "codecs/brotli_decoder.h"

#include <brotli/decode.h>

#include "codecs/input_buffer.h"

namespace ravelbox {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;

struct StateDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using StatePtr = std::unique_ptr<BrotliDecoderState, StateDeleter>;

// Damaged and cut-short data read alike to the user.
IoError invalid() { return IoError::invalid_data("Invalid Data"); }

class BrotliDecoder final : public Reader {
public:
    BrotliDecoder(std::unique_ptr<Reader> source, StatePtr state)
        : source_(std::move(source)), input_(kInputSize), state_(std::move(state)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (buf.empty() || finished_) return std::size_t{0};
        for (;;) {
            if (needs_input_ && input_.empty()) {
                auto n = input_.refill(*source_);
                if (!n) return failure_.set(std::move(n.error()));
                if (*n == 0) return failure_.set(invalid());
            }
            std::size_t avail_in = input_.size();
            const std::uint8_t* next_in = input_.data();
            std::size_t avail_out = buf.size();
            auto* next_out = reinterpret_cast<std::uint8_t*>(buf.data());
            const auto ret = BrotliDecoderDecompressStream(state_.get(), &avail_in, &next_in, &avail_out, &next_out,
                                                           nullptr);
            input_.consume(input_.size() - avail_in);
            const std::size_t produced = buf.size() - avail_out;
            switch (ret) {
            case BROTLI_DECODER_RESULT_SUCCESS: finished_ = true; return produced;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: needs_input_ = true; break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                // Asking for room while leaving the room unused would loop for ever.
                if (produced == 0) return failure_.set(invalid());
                needs_input_ = false;
                break;
            default: return failure_.set(invalid());
            }
            if (produced > 0) return produced;
        }
    }

private:
    std::unique_ptr<Reader> source_;
    InputBuffer input_;
    StatePtr state_;
    StickyFailure failure_;
    bool needs_input_ = true;
    bool finished_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> open_brotli_decoder(std::unique_ptr<Reader> source) {
    StatePtr state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state) return tl::unexpected(IoError::message(IoKind::Other, "brotli: cannot create a decoder"));
    return std::unique_ptr<Reader>(std::make_unique<BrotliDecoder>(std::move(source), std::move(state)));
}

}  // namespace ravelbox
