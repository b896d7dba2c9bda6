/*
 * Chooses between two raw deflate writers by the input's expected size and puts both behind
 * StreamEncoder. The small-input one passes each write to zlib and sends the output through its
 * own fixed buffer; the other hands everything to ParallelDeflate. finish() must come last, as it
 * ends the deflate stream.
 */
#include "codecs/deflate_encoder.h"

#include <array>

#include "codecs/parallel_deflate.h"
#include "codecs/zlib_deflate.h"

namespace ravelbox {
namespace {

constexpr std::size_t kOutChunk = 65536;

class DeflateEncoder final : public StreamEncoder {
public:
    DeflateEncoder(Writer& out, int level) : out_(out), deflate_(level) {}

    // Reports whether zlib's setup worked, since the constructor cannot return an error;
    // raw_deflate_encoder() asks before handing the encoder out.
    IoResult<void> ready() const { return deflate_.ready(); }
    IoResult<void> write(std::span<const std::byte> data) override {
        // Without new input or a flush zlib has nothing to do and may answer Z_BUF_ERROR.
        if (data.empty()) return {};
        return deflate_.code(data, Z_NO_FLUSH, out_, buf_);
    }
    IoResult<void> finish() override { return deflate_.code({}, Z_FINISH, out_, buf_); }

private:
    Writer& out_;
    ZlibDeflate deflate_;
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
    // A size equal to the limit already takes the parallel path.
    if (expected_size >= kParallelDeflateSize)
        return std::unique_ptr<StreamEncoder>(std::make_unique<ParallelDeflateEncoder>(out, level, threads));
    auto coder = std::make_unique<DeflateEncoder>(out, level);
    if (auto ready = coder->ready(); !ready) return tl::unexpected(EngineError::io(std::move(ready.error())));
    return std::unique_ptr<StreamEncoder>(std::move(coder));
}

}  // namespace ravelbox
