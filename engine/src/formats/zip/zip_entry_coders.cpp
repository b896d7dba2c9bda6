#include "formats/zip/zip_entry_coders.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include "codecs/parallel_deflate.h"
#include "codecs/ppmd8_encoder.h"

namespace ravelbox {
namespace {

constexpr std::size_t kOutChunk = 65536;

// Feeds the coder in pieces its 32-bit counters can hold.
constexpr std::size_t kMaxFeed = std::numeric_limits<unsigned>::max() / 2;

IoError coder_failure(const char* what) { return IoError::message(IoKind::Other, what); }

class StoredEncoder final : public StreamEncoder {
public:
    explicit StoredEncoder(Writer& out) : out_(out) {}
    IoResult<void> write(std::span<const std::byte> data) override { return data.empty() ? IoResult<void>{} : out_.write(data); }
    IoResult<void> finish() override { return {}; }

private:
    Writer& out_;
};

class DeflateEncoder final : public StreamEncoder {
public:
    DeflateEncoder(Writer& out, int level) : out_(out) {
        ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~DeflateEncoder() override {
        if (ok_) deflateEnd(&z_);
    }
    bool ok() const { return ok_; }
    IoResult<void> write(std::span<const std::byte> data) override {
        while (!data.empty()) {
            const std::size_t n = std::min(data.size(), kMaxFeed);
            z_.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(data.data()));
            z_.avail_in = static_cast<uInt>(n);
            if (auto r = pump(Z_NO_FLUSH); !r) return r;
            data = data.subspan(n);
        }
        return {};
    }
    IoResult<void> finish() override { return pump(Z_FINISH); }

private:
    IoResult<void> pump(int flush) {
        for (;;) {
            z_.next_out = reinterpret_cast<Bytef*>(buf_.data());
            z_.avail_out = static_cast<uInt>(buf_.size());
            const int rc = deflate(&z_, flush);
            if (rc == Z_STREAM_ERROR) return tl::unexpected(coder_failure("deflate failed"));
            const std::size_t produced = buf_.size() - z_.avail_out;
            if (produced > 0)
                if (auto w = out_.write(std::span(buf_).first(produced)); !w) return w;
            if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) return {};
        }
    }
    Writer& out_;
    z_stream z_{};
    bool ok_ = false;
    std::array<std::byte, kOutChunk> buf_{};
};

// Large entries: the same raw deflate stream cut into primed blocks that several threads compress.
class ParallelDeflateEncoder final : public StreamEncoder {
public:
    ParallelDeflateEncoder(Writer& out, int level, unsigned threads) : deflate_(out, level, threads) {}
    IoResult<void> write(std::span<const std::byte> data) override { return deflate_.write(data); }
    IoResult<void> finish() override { return deflate_.finish(); }

private:
    ParallelDeflate deflate_;
};

class Bzip2Encoder final : public StreamEncoder {
public:
    Bzip2Encoder(Writer& out, int block) : out_(out) { ok_ = BZ2_bzCompressInit(&bz_, block, 0, 0) == BZ_OK; }
    ~Bzip2Encoder() override {
        if (ok_) BZ2_bzCompressEnd(&bz_);
    }
    bool ok() const { return ok_; }
    IoResult<void> write(std::span<const std::byte> data) override {
        while (!data.empty()) {
            const std::size_t n = std::min(data.size(), kMaxFeed);
            bz_.next_in = reinterpret_cast<char*>(const_cast<std::byte*>(data.data()));
            bz_.avail_in = static_cast<unsigned>(n);
            while (bz_.avail_in > 0) {
                if (auto r = step(BZ_RUN); !r) return tl::unexpected(r.error());
            }
            data = data.subspan(n);
        }
        return {};
    }
    IoResult<void> finish() override {
        for (;;) {
            auto r = step(BZ_FINISH);
            if (!r) return tl::unexpected(r.error());
            if (*r == BZ_STREAM_END) return {};
        }
    }

private:
    IoResult<int> step(int action) {
        bz_.next_out = reinterpret_cast<char*>(buf_.data());
        bz_.avail_out = static_cast<unsigned>(buf_.size());
        const int rc = BZ2_bzCompress(&bz_, action);
        if (rc < 0) return tl::unexpected(coder_failure("bzip2 compression failed"));
        const std::size_t produced = buf_.size() - bz_.avail_out;
        if (produced > 0)
            if (auto w = out_.write(std::span(buf_).first(produced)); !w) return tl::unexpected(w.error());
        return rc;
    }
    Writer& out_;
    bz_stream bz_{};
    bool ok_ = false;
    std::array<std::byte, kOutChunk> buf_{};
};

struct ZstdCCtxDeleter {
    void operator()(ZSTD_CCtx* ctx) const { ZSTD_freeCCtx(ctx); }
};

class ZstdEncoder final : public StreamEncoder {
public:
    ZstdEncoder(Writer& out, int level) : out_(out), ctx_(ZSTD_createCCtx()) {
        ok_ = ctx_ && !ZSTD_isError(ZSTD_CCtx_setParameter(ctx_.get(), ZSTD_c_compressionLevel, level)) &&
              !ZSTD_isError(ZSTD_CCtx_setParameter(ctx_.get(), ZSTD_c_checksumFlag, 1));
    }
    bool ok() const { return ok_; }
    IoResult<void> write(std::span<const std::byte> data) override {
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        while (in.pos < in.size)
            if (auto r = step(in, ZSTD_e_continue); !r) return tl::unexpected(r.error());
        return {};
    }
    IoResult<void> finish() override {
        ZSTD_inBuffer in{nullptr, 0, 0};
        for (;;) {
            auto r = step(in, ZSTD_e_end);
            if (!r) return tl::unexpected(r.error());
            if (*r == 0) return {};
        }
    }

private:
    IoResult<std::size_t> step(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        ZSTD_outBuffer o{buf_.data(), buf_.size(), 0};
        const std::size_t rc = ZSTD_compressStream2(ctx_.get(), &o, &in, mode);
        if (ZSTD_isError(rc)) return tl::unexpected(IoError::message(IoKind::Other, ZSTD_getErrorName(rc)));
        if (o.pos > 0)
            if (auto w = out_.write(std::span(buf_).first(o.pos)); !w) return tl::unexpected(w.error());
        return rc;
    }
    Writer& out_;
    std::unique_ptr<ZSTD_CCtx, ZstdCCtxDeleter> ctx_;
    bool ok_ = false;
    std::array<std::byte, kOutChunk> buf_{};
};

class XzEncoder final : public StreamEncoder {
public:
    XzEncoder(Writer& out, std::uint32_t preset) : out_(out) {
        ok_ = lzma_easy_encoder(&strm_, preset, LZMA_CHECK_CRC64) == LZMA_OK;
    }
    ~XzEncoder() override { lzma_end(&strm_); }
    bool ok() const { return ok_; }
    IoResult<void> write(std::span<const std::byte> data) override {
        strm_.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
        strm_.avail_in = data.size();
        while (strm_.avail_in > 0)
            if (auto r = step(LZMA_RUN); !r) return tl::unexpected(r.error());
        return {};
    }
    IoResult<void> finish() override {
        for (;;) {
            auto r = step(LZMA_FINISH);
            if (!r) return tl::unexpected(r.error());
            if (*r == LZMA_STREAM_END) return {};
        }
    }

private:
    IoResult<lzma_ret> step(lzma_action action) {
        strm_.next_out = reinterpret_cast<std::uint8_t*>(buf_.data());
        strm_.avail_out = buf_.size();
        const lzma_ret rc = lzma_code(&strm_, action);
        if (rc != LZMA_OK && rc != LZMA_STREAM_END) return tl::unexpected(coder_failure("xz compression failed"));
        const std::size_t produced = buf_.size() - strm_.avail_out;
        if (produced > 0)
            if (auto w = out_.write(std::span(buf_).first(produced)); !w) return tl::unexpected(w.error());
        return rc;
    }
    Writer& out_;
    lzma_stream strm_ = LZMA_STREAM_INIT;
    bool ok_ = false;
    std::array<std::byte, kOutChunk> buf_{};
};

class PpmdEncoder final : public StreamEncoder {
public:
    PpmdEncoder(Writer& out, std::unique_ptr<Ppmd8ZipEncoder> coder) : out_(out), coder_(std::move(coder)) {
        const auto header = coder_->zip_header();
        pending_.assign(header.begin(), header.end());
    }
    IoResult<void> write(std::span<const std::byte> data) override {
        coder_->encode(data, pending_);
        return drain(kOutChunk);
    }
    IoResult<void> finish() override {
        coder_->finish(pending_);
        return drain(0);
    }

private:
    IoResult<void> drain(std::size_t keep_below) {
        if (pending_.size() < keep_below || pending_.empty()) return {};
        auto w = out_.write(pending_);
        pending_.clear();
        return w;
    }
    Writer& out_;
    std::unique_ptr<Ppmd8ZipEncoder> coder_;
    std::vector<std::byte> pending_;
};

template <typename Coder, typename... Args>
IoResult<std::unique_ptr<StreamEncoder>> made(Args&&... args) {
    auto coder = std::make_unique<Coder>(std::forward<Args>(args)...);
    if (!coder->ok()) return tl::unexpected(coder_failure("cannot set up the compressor"));
    return std::unique_ptr<StreamEncoder>(std::move(coder));
}

}  // namespace

PpmdZipSettings ppmd_zip_settings(std::int64_t level) {
    if (level <= 3) return {6, 16};
    if (level <= 6) return {8, 64};
    return {12, 192};
}

IoResult<std::unique_ptr<StreamEncoder>> zip_entry_encoder(std::uint16_t method, std::optional<std::int64_t> level,
                                                           Writer& out, std::uint64_t expected_size) {
    switch (method) {
    case zip_method::kStored:
        return std::unique_ptr<StreamEncoder>(std::make_unique<StoredEncoder>(out));
    case zip_method::kDeflate: {
        const int deflate_level = static_cast<int>(std::clamp<std::int64_t>(level.value_or(6), 1, 9));
        if (expected_size >= kZipParallelDeflateSize)
            return std::unique_ptr<StreamEncoder>(
                std::make_unique<ParallelDeflateEncoder>(out, deflate_level, deflate_threads(expected_size)));
        return made<DeflateEncoder>(out, deflate_level);
    }
    case zip_method::kBzip2:
        return made<Bzip2Encoder>(out, static_cast<int>(std::clamp<std::int64_t>(level.value_or(9), 1, 9)));
    case zip_method::kZstd:
        return made<ZstdEncoder>(out, static_cast<int>(std::clamp<std::int64_t>(level.value_or(3), 1, 22)));
    case zip_method::kXz:
        return made<XzEncoder>(out, static_cast<std::uint32_t>(std::clamp<std::int64_t>(level.value_or(6), 0, 9)));
    case zip_method::kPpmd: {
        const auto settings = ppmd_zip_settings(level.value_or(6));
        auto coder = Ppmd8ZipEncoder::create(settings.order, settings.memory_mib, ppmd8::RestoreMethod::Restart);
        if (!coder) return tl::unexpected(coder.error());
        return std::unique_ptr<StreamEncoder>(std::make_unique<PpmdEncoder>(out, std::move(*coder)));
    }
    default:
        return tl::unexpected(IoError::message(IoKind::InvalidInput, "compression method not supported for writing"));
    }
}

}  // namespace ravelbox
