#include "codecs/zstd_decoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <optional>

#include "codecs/input_buffer.h"
#include "common/memory_limit.h"

namespace ravelbox {
namespace {

constexpr std::uint32_t kZstdMagic = 0xFD2FB528;

// The window a frame asks for, from its header at `p` (`n` bytes at hand): the window descriptor,
// or the content size of a single-segment frame. Nothing when the header is not all there or the
// bytes are not a zstd frame (a skippable frame needs no window).
std::optional<std::uint64_t> frame_window(const std::uint8_t* p, std::size_t n) {
    if (n < 6) return std::nullopt;
    const std::uint32_t magic = p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    if (magic != kZstdMagic) return std::nullopt;
    const unsigned descriptor = p[4];
    if ((descriptor & 0x20) == 0) {
        const unsigned wd = p[5];
        const std::uint64_t base = std::uint64_t{1} << (10 + (wd >> 3));
        return base + base / 8 * (wd & 7);
    }
    // Single segment: the window is the content size, whose field follows the dictionary id.
    static constexpr std::size_t kDictIdBytes[] = {0, 1, 2, 4};
    static constexpr std::size_t kSizeBytes[] = {1, 2, 4, 8};
    const std::size_t at = 5 + kDictIdBytes[descriptor & 3];
    const std::size_t bytes = kSizeBytes[descriptor >> 6];
    if (n < at + bytes) return std::nullopt;
    std::uint64_t size = 0;
    for (std::size_t i = bytes; i-- > 0;) size = size << 8 | p[at + i];
    if (bytes == 2) size += 256;
    return size;
}

// The largest window the memory limit allows, as zstd's log, within what zstd accepts.
int window_log_max() {
    const ZSTD_bounds bounds = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax);
    const std::uint64_t limit = decoder_memory_limit();
    int log = bounds.lowerBound;
    while (log < bounds.upperBound && (std::uint64_t{1} << (log + 1)) <= limit) ++log;
    return log;
}

struct DCtxDeleter {
    void operator()(ZSTD_DCtx* ctx) const { ZSTD_freeDCtx(ctx); }
};
using DCtxPtr = std::unique_ptr<ZSTD_DCtx, DCtxDeleter>;

class ZstdDecoder final : public Reader {
public:
    ZstdDecoder(std::unique_ptr<Reader> source, DCtxPtr ctx, int window_log_max)
        // zstd's recommended streaming input: one full block and its header.
        : source_(std::move(source)), input_(ZSTD_DStreamInSize()), ctx_(std::move(ctx)),
          window_log_max_(window_log_max) {}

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
                frame_started_ = false;
            }
            if (!frame_started_) {
                window_ = frame_window(input_.data(), input_.size());
                frame_started_ = true;
            }
            ZSTD_inBuffer in{input_.data(), input_.size(), 0};
            ZSTD_outBuffer out{buf.data(), buf.size(), 0};
            const std::size_t ret = ZSTD_decompressStream(ctx_.get(), &out, &in);
            input_.consume(in.pos);
            if (ZSTD_isError(ret)) {
                // A sound frame whose window is larger than the memory limit allows.
                if (ZSTD_getErrorCode(ret) == ZSTD_error_frameParameter_windowTooLarge) {
                    const std::uint64_t allowed = std::uint64_t{1} << window_log_max_;
                    return failure_.set(memory_limit_error(window_.value_or(allowed * 2), allowed));
                }
                return failure_.set(IoError::message(IoKind::Other, ZSTD_getErrorName(ret)));
            }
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
    int window_log_max_;
    // The window the current frame asks for, read from its header when it began.
    std::optional<std::uint64_t> window_;
    bool frame_started_ = false;
    // An empty source holds no frame at all: it reads as a frame cut before its start.
    bool frame_done_ = false;
    bool output_full_ = false;
    bool finished_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> open_zstd_decoder(std::unique_ptr<Reader> source) {
    DCtxPtr ctx(ZSTD_createDCtx());
    if (!ctx) return tl::unexpected(IoError::message(IoKind::Other, "zstd: cannot create a decompression context"));
    // zstd's own default refuses windows past 128 MiB, which sound files made for long distances
    // use; the memory limit decides instead.
    const int log_max = window_log_max();
    if (ZSTD_isError(ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, log_max)))
        return tl::unexpected(IoError::message(IoKind::Other, "zstd: cannot set the window limit"));
    return std::unique_ptr<Reader>(std::make_unique<ZstdDecoder>(std::move(source), std::move(ctx), log_max));
}

}  // namespace ravelbox
