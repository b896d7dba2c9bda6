#include "codecs/zstd_encoder.h"

#include <zstd.h>
#include <zstd_errors.h>

#include <vector>

#include "codecs/encoder_levels.h"

namespace ravelbox {

namespace {

constexpr std::size_t kOutBuffer = 32'768;

struct CCtxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
using CCtx = std::unique_ptr<ZSTD_CCtx, CCtxFree>;

IoError zstd_io_error(std::size_t code) { return IoError::message(IoKind::Other, ZSTD_getErrorName(code)); }

class ZstdEncoder final : public StreamEncoder {
public:
    ZstdEncoder(Writer& out, CCtx ctx) : out_(out), ctx_(std::move(ctx)), buffer_(kOutBuffer) {}

    IoResult<void> write(std::span<const std::byte> data) override {
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        while (in.pos < in.size) {
            if (auto r = step(in, ZSTD_e_continue); !r) return tl::unexpected(r.error());
        }
        return {};
    }

    IoResult<void> finish() override {
        ZSTD_inBuffer in{nullptr, 0, 0};
        for (;;) {
            auto left = step(in, ZSTD_e_end);
            if (!left) return tl::unexpected(left.error());
            if (*left == 0) return {};
        }
    }

private:
    // One call into libzstd; gives what it still holds back.
    IoResult<std::size_t> step(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        ZSTD_outBuffer outb{buffer_.data(), buffer_.size(), 0};
        const std::size_t left = ZSTD_compressStream2(ctx_.get(), &outb, &in, mode);
        if (ZSTD_isError(left)) return tl::unexpected(zstd_io_error(left));
        if (outb.pos > 0) {
            if (auto r = out_.write(std::span(buffer_).first(outb.pos)); !r) return tl::unexpected(r.error());
        }
        return left;
    }

    Writer& out_;
    CCtx ctx_;
    std::vector<std::byte> buffer_;
};

}  // namespace

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> zstd_stream_encoder(Writer& out, int level,
                                                                              unsigned threads) {
    CCtx ctx(ZSTD_createCCtx());
    if (!ctx) return tl::unexpected(EngineError::io(zstd_io_error(static_cast<std::size_t>(-ZSTD_error_memory_allocation))));
    const auto set = [&](ZSTD_cParameter param, int value) -> tl::expected<void, EngineError> {
        const std::size_t rc = ZSTD_CCtx_setParameter(ctx.get(), param, value);
        if (ZSTD_isError(rc)) return tl::unexpected(EngineError::io(zstd_io_error(rc)));
        return {};
    };
    if (auto r = set(ZSTD_c_compressionLevel, level); !r) return tl::unexpected(r.error());
    if (threads > 1) {
        if (auto r = set(ZSTD_c_nbWorkers, static_cast<int>(threads)); !r) return tl::unexpected(r.error());
    }
    if (auto r = set(ZSTD_c_checksumFlag, 1); !r) return tl::unexpected(r.error());
    return std::make_unique<ZstdEncoder>(out, std::move(ctx));
}

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> zstd_encoder_with_threads(Writer& out, CompressLevel level,
                                                                                    unsigned threads) {
    return zstd_stream_encoder(out, level_settings(level).zstd, threads);
}

unsigned zstd_threads(int level, std::uint64_t total) {
    // Only the input size and the processors bound the workers: their memory is libzstd's to manage.
    return encoder_threads(total, zstd_worker_block(level), 0);
}

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> zstd_encoder(Writer& out, CompressLevel level,
                                                                       std::uint64_t total) {
    const int zstd = level_settings(level).zstd;
    return zstd_stream_encoder(out, zstd, zstd_threads(zstd, total));
}

}  // namespace ravelbox
