#include "codecs/method_encoders.h"

#include "codecs/deflate_encoder.h"
#include "codecs/gzip_encoder.h"
#include "codecs/lz4_encoder.h"
#include "codecs/lzma2_mt_encoder.h"
#include "codecs/parallel_deflate.h"
#include "codecs/ppmd8_zip_stream.h"
#include "codecs/xz_encoder.h"
#include "codecs/zstd_encoder.h"

namespace ravelbox::method_encoders {
namespace {

int level_of(Method method, const EncoderParams& params) {
    return static_cast<int>(method_info(method).levels.held(params.level));
}

}  // namespace

Made copy(Writer& out, const EncoderParams&) { return copy_encoder(out); }

Made deflate(Writer& out, const EncoderParams& p) {
    return raw_deflate_encoder(out, level_of(Method::Deflate, p), p.expected_size,
                               p.threads.value_or(deflate_threads(p.expected_size)));
}

Made bzip2(Writer& out, const EncoderParams& p) { return bzip2_stream_encoder(out, level_of(Method::Bzip2, p)); }

Made xz(Writer& out, const EncoderParams& p) {
    const auto preset = static_cast<std::uint32_t>(level_of(Method::Xz, p));
    return xz_stream_encoder(out, preset, p.threads.value_or(xz_threads(preset, p.expected_size)));
}

Made gzip(Writer& out, const EncoderParams& p) {
    return gzip_stream_encoder(out, level_of(Method::Gzip, p), p.threads.value_or(deflate_threads(p.expected_size)),
                               p.file_name);
}

Made zstd(Writer& out, const EncoderParams& p) {
    const int level = level_of(Method::Zstd, p);
    return zstd_stream_encoder(out, level, p.threads.value_or(zstd_threads(level, p.expected_size)));
}

Made lz4(Writer& out, const EncoderParams&) { return lz4_frame_encoder(out); }

Made brotli(Writer& out, const EncoderParams& p) {
    auto writer = brotli_writer(out, level_of(Method::Brotli, p));
    if (!writer) return tl::unexpected(EngineError::other("brotli encoder could not be created"));
    return writer;
}

Made ppmd_i(Writer& out, const EncoderParams& p) {
    auto writer = ppmd8_zip_stream_encoder(out, level_of(Method::PpmdI, p));
    if (!writer) return tl::unexpected(EngineError::io(writer.error()));
    return std::move(*writer);
}

IoResult<std::unique_ptr<StreamEncoder>> sevenz_lzma2(Writer& out, const SevenzCoderParams& p) {
    return p.threads >= 2 ? lzma2_mt_encoder(out, p.options, p.chunk_size, p.threads) : lzma2_encoder(out, p.options);
}

IoResult<std::unique_ptr<StreamEncoder>> sevenz_lzma(Writer& out, const SevenzCoderParams& p) {
    return lzma1_encoder(out, p.options);
}

}  // namespace ravelbox::method_encoders
