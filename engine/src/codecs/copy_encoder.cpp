// The stored "encoder": a ZIP entry kept as it is.
#include "codecs/stream_encoder.h"

namespace ravelbox {
namespace {

class CopyEncoder final : public StreamEncoder {
public:
    explicit CopyEncoder(Writer& out) : out_(out) {}
    IoResult<void> write(std::span<const std::byte> data) override {
        return data.empty() ? IoResult<void>{} : out_.write(data);
    }
    IoResult<void> finish() override { return {}; }

private:
    Writer& out_;
};

}  // namespace

std::unique_ptr<StreamEncoder> copy_encoder(Writer& out) { return std::make_unique<CopyEncoder>(out); }

}  // namespace ravelbox
