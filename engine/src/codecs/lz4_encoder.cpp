#include "codecs/lz4_encoder.h"

#include <lz4frame.h>

#include <vector>

namespace ravelbox {

namespace {

// Input is handed to the frame library in pieces of this size, so its output fits one buffer.
constexpr std::size_t kPiece = 65'536;

struct CtxFree {
    void operator()(LZ4F_cctx* c) const { LZ4F_freeCompressionContext(c); }
};

IoError frame_error(LZ4F_errorCode_t code) {
    return *fmt_error_to_io(Lz4FrameFailure{LZ4F_getErrorName(code), std::nullopt}).io_error();
}

LZ4F_preferences_t frame_preferences() {
    LZ4F_preferences_t prefs{};
    // A checksum of the whole content lets any reader tell a damaged file; it costs little.
    prefs.frameInfo.contentChecksumFlag = LZ4F_contentChecksumEnabled;
    return prefs;
}

class Lz4Encoder final : public StreamEncoder {
public:
    Lz4Encoder(Writer& out, LZ4F_cctx* ctx)
        : out_(out),
          ctx_(ctx),
          prefs_(frame_preferences()),
          buffer_(std::max<std::size_t>(LZ4F_compressBound(kPiece, &prefs_), LZ4F_HEADER_SIZE_MAX)) {}

    IoResult<void> write(std::span<const std::byte> data) override {
        if (auto r = begin(); !r) return r;
        while (!data.empty()) {
            const std::size_t take = std::min(data.size(), kPiece);
            const std::size_t n = LZ4F_compressUpdate(ctx_.get(), buffer_.data(), buffer_.size(), data.data(), take, nullptr);
            if (LZ4F_isError(n)) return tl::unexpected(frame_error(n));
            if (auto r = emit(n); !r) return r;
            data = data.subspan(take);
        }
        return {};
    }

    IoResult<void> finish() override {
        if (auto r = begin(); !r) return r;
        const std::size_t n = LZ4F_compressEnd(ctx_.get(), buffer_.data(), buffer_.size(), nullptr);
        if (LZ4F_isError(n)) return tl::unexpected(frame_error(n));
        return emit(n);
    }

private:
    IoResult<void> begin() {
        if (begun_) return {};
        begun_ = true;
        const std::size_t n = LZ4F_compressBegin(ctx_.get(), buffer_.data(), buffer_.size(), &prefs_);
        if (LZ4F_isError(n)) return tl::unexpected(frame_error(n));
        return emit(n);
    }

    // The output's own failure passes unchanged, so a full disk is reported as one.
    IoResult<void> emit(std::size_t n) {
        if (n == 0) return {};
        return out_.write(std::span(buffer_).first(n));
    }

    Writer& out_;
    std::unique_ptr<LZ4F_cctx, CtxFree> ctx_;
    LZ4F_preferences_t prefs_;
    std::vector<std::byte> buffer_;
    bool begun_ = false;
};

}  // namespace

EngineError fmt_error_to_io(Lz4FrameFailure failure) {
    // Only the wrapped failure's text is kept; the failure itself is dropped here.
    std::string text = failure.io ? failure.io->text() : std::move(failure.text);
    return EngineError::io(IoError::message(IoKind::Other, std::move(text)));
}

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> lz4_frame_encoder(Writer& out) {
    LZ4F_cctx* ctx = nullptr;
    const LZ4F_errorCode_t rc = LZ4F_createCompressionContext(&ctx, LZ4F_VERSION);
    std::unique_ptr<LZ4F_cctx, CtxFree> owned(ctx);
    if (LZ4F_isError(rc)) return tl::unexpected(fmt_error_to_io(Lz4FrameFailure{LZ4F_getErrorName(rc), std::nullopt}));
    return std::make_unique<Lz4Encoder>(out, owned.release());
}

}  // namespace ravelbox
