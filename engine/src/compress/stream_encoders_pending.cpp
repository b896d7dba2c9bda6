// Placeholders until the stream encoders arrive.
#include "codecs/stream_encoder.h"

namespace ravelbox {
namespace {
EngineError pending() { return EngineError::unsupported("stream encoder not available yet"); }
}  // namespace

tl::expected<std::unique_ptr<StreamEncoder>, EngineError> gzip_encoder(Writer&, CompressLevel, std::uint64_t,
                                                                       std::optional<std::string>) {
    return tl::unexpected(pending());
}
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> xz_encoder(Writer&, CompressLevel, std::uint64_t) {
    return tl::unexpected(pending());
}
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> zstd_encoder(Writer&, CompressLevel, std::uint64_t) {
    return tl::unexpected(pending());
}
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> bzip2_encoder(Writer&, CompressLevel) {
    return tl::unexpected(pending());
}
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> lz4_frame_encoder(Writer&) { return tl::unexpected(pending()); }
std::unique_ptr<StreamEncoder> brotli_writer(Writer&, int) { return nullptr; }

}  // namespace ravelbox
