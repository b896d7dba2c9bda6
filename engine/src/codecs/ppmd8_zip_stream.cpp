#include "codecs/ppmd8_zip_stream.h"

#include <vector>

#include "codecs/ppmd8_encoder.h"

namespace ravelbox {
namespace {

constexpr std::size_t kOutChunk = 65536;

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

}  // namespace

PpmdZipSettings ppmd_zip_settings(std::int64_t level) {
    if (level <= 3) return {6, 16};
    if (level <= 6) return {8, 64};
    return {12, 192};
}

IoResult<std::unique_ptr<StreamEncoder>> ppmd8_zip_stream_encoder(Writer& out, std::int64_t level) {
    const auto settings = ppmd_zip_settings(level);
    auto coder = Ppmd8ZipEncoder::create(settings.order, settings.memory_mib, ppmd8::RestoreMethod::Restart);
    if (!coder) return tl::unexpected(coder.error());
    return std::unique_ptr<StreamEncoder>(std::make_unique<PpmdEncoder>(out, std::move(*coder)));
}

}  // namespace ravelbox
