#include "codecs/zstd_decoder.h"

#include <zstd.h>

#include "codecs/input_buffer.h"

namespace ravelbox {
namespace {

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxDeleter>;

class ZstdDecoder final : public Reader {
public:
    ZstdDecoder(std::unique_ptr<Reader> source, DCtxPtr ctx)
        // zstd's recommended streaming input: one full block and its header.
        : source_(std::move(source)), input_(ZSTD_DStreamInSize()), ctx_(std::move(ctx)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (buf.empty() || finished_) return std::size_t{0};
        for (;;) {
            // A call that filled the caller's buffer may have left decoded bytes inside zstd;
            // those come out before the source is asked for more.
            if (input_.empty() && !output_full_) {
                auto n = input_.refill(*source_);
                if (!n) return failure_.set(std::move(n.error()));
                if (*n == 0) {
                    if (!frame_done_) return failure_.set(IoError::unexpected_eof("incomplete frame"));
                    finished_ = true;
                    return std::size_t{0};
                }
            }
            if (frame_done_ && !input_.empty()) {
                // Another frame follows: drop the per-frame state, keep the parameters.
                ZSTD_DCtx_reset(ctx_.get(), ZSTD_reset_session_only);
                frame_done_ = false;
            }
            ZSTD_inBuffer in{input_.data(), input_.size(), 0};
            ZSTD_outBuffer out{buf.data(), buf.size(), 0};
            const std::size_t ret = ZSTD_decompressStream(ctx_.get(), &out, &in);
            input_.consume(in.pos);
            if (ZSTD_isError(ret)) return failure_.set(IoError::message(IoKind::Other, ZSTD_getErrorName(ret)));
            output_full_ = out.pos == out.size && ret != 0;
            if (ret == 0) frame_done_ = true;
            if (out.pos > 0) return out.pos;
            if (in.pos == 0 && !input_.empty() && ret != 0)
                return failure_.set(IoError::message(IoKind::Other, "Corrupted block detected"));
        }
    }

private:
    std::unique_ptr<Reader> source_;
    InputBuffer input_;
    DCtxPtr ctx_;
    StickyFailure failure_;
    // An empty source holds no frame at all: it reads as a frame cut before its start.
    bool frame_done_ = false;
    bool output_full_ = false;
    bool finished_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> open_zstd_decoder(std::unique_ptr<Reader> source) {
    DCtxPtr ctx(ZSTD_createDCtx());
    if (!ctx) return tl::unexpected(IoError::message(IoKind::Other, "zstd: cannot create a decompression context"));
    return std::unique_ptr<Reader>(std::make_unique<ZstdDecoder>(std::move(source), std::move(ctx)));
}

}  // namespace ravelbox
