#include "codecs/deflate_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

#include "codecs/parallel_deflate.h"

namespace ravelbox {
namespace {

constexpr std::size_t kOutChunk = 65536;

// Feeds the coder in pieces its 32-bit counters can hold.
constexpr std::size_t kMaxFeed = std::numeric_limits<unsigned>::max() / 2;

class DeflateEncoder final : public StreamEncoder {
public:
    DeflateEncoder(Writer& out, int level) : out_(out) {
        ok_ = deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~DeflateEncoder() override {
        if (ok_) deflateEnd(&z_);
    }
    DeflateEncoder(const DeflateEncoder&) = delete;
    DeflateEncoder& operator=(const DeflateEncoder&) = delete;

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
            if (rc == Z_STREAM_ERROR) return tl::unexpected(IoError::message(IoKind::Other, "deflate failed"));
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

class ParallelDeflateEncoder final : public StreamEncoder {
public:
    ParallelDeflateEncoder(Writer& out, int level, unsigned threads) : deflate_(out, level, threads) {}
    IoResult<void> write(std::span<const std::byte> data) override { return deflate_.write(data); }
    IoResult<void> finish() override { return deflate_.finish(); }

private:
    ParallelDeflate deflate_;
};

}  // namespace

Result<std::unique_ptr<StreamEncoder>> raw_deflate_encoder(Writer& out, int level, std::uint64_t expected_size,
                                                           unsigned threads) {
    if (expected_size >= kParallelDeflateSize)
        return std::unique_ptr<StreamEncoder>(std::make_unique<ParallelDeflateEncoder>(out, level, threads));
    auto coder = std::make_unique<DeflateEncoder>(out, level);
    if (!coder->ok()) return tl::unexpected(EngineError::other("deflate encoder could not be created"));
    return std::unique_ptr<StreamEncoder>(std::move(coder));
}

}  // namespace ravelbox
