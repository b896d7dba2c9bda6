#include "codecs/lz4_decoder.h"

#include <lz4frame.h>

#include "codecs/input_buffer.h"

namespace ravelbox {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;

struct DCtxDeleter {
    void operator()(LZ4F_dctx* ctx) const { LZ4F_freeDecompressionContext(ctx); }
};
using DCtxPtr = std::unique_ptr<LZ4F_dctx, DCtxDeleter>;

// Files made by concatenating .lz4 files are common (and the tool writes them so when appending);
// stopping after the first frame would hand back a cut-short file as if it were complete, so the
// frames are decoded one after another until the source ends.
class Lz4Decoder final : public Reader {
public:
    Lz4Decoder(std::unique_ptr<Reader> source, DCtxPtr ctx)
        : source_(std::move(source)), input_(kInputSize), ctx_(std::move(ctx)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (buf.empty() || finished_) return std::size_t{0};
        for (;;) {
            if (input_.empty() && !output_full_) {
                auto n = input_.refill(*source_);
                if (!n) return failure_.set(std::move(n.error()));
                if (*n == 0) {
                    if (!frame_done_) return failure_.set(IoError::unexpected_eof("incomplete lz4 frame"));
                    finished_ = true;
                    return std::size_t{0};
                }
            }
            std::size_t out_size = buf.size();
            std::size_t in_size = input_.size();
            // The frame decoder starts a new frame by itself after it has reported the end of one.
            const std::size_t ret = LZ4F_decompress(ctx_.get(), buf.data(), &out_size, input_.data(), &in_size, nullptr);
            input_.consume(in_size);
            if (LZ4F_isError(ret)) return failure_.set(IoError::invalid_data(LZ4F_getErrorName(ret)));
            frame_done_ = ret == 0;
            output_full_ = out_size == buf.size() && ret != 0;
            if (out_size > 0) return out_size;
            if (in_size == 0 && !input_.empty() && ret != 0)
                return failure_.set(IoError::invalid_data("lz4 frame decoder made no progress"));
        }
    }

private:
    std::unique_ptr<Reader> source_;
    InputBuffer input_;
    DCtxPtr ctx_;
    StickyFailure failure_;
    bool frame_done_ = false;
    bool output_full_ = false;
    bool finished_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> open_lz4_decoder(std::unique_ptr<Reader> source) {
    LZ4F_dctx* raw = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&raw, LZ4F_VERSION)))
        return tl::unexpected(IoError::message(IoKind::Other, "lz4: cannot create a decompression context"));
    DCtxPtr ctx(raw);
    return std::unique_ptr<Reader>(std::make_unique<Lz4Decoder>(std::move(source), std::move(ctx)));
}

}  // namespace ravelbox
