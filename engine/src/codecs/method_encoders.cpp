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

// The caller's thread count, else `count()`: counting reads the process's affinity, which is not
// worth doing for every small ZIP entry.
template <class Count>
unsigned threads_or(const EncoderParams& params, Count count) {
    return params.threads ? *params.threads : count();
}

// A raw Deflate entry is spread over threads only from kParallelDeflateSize on; below it the count
// goes unused.
unsigned deflate_threads_for(const EncoderParams& params) {
    if (params.expected_size < kParallelDeflateSize) return 1;
    return threads_or(params, [&] { return deflate_threads(params.expected_size); });
}

}  // namespace

Made copy(Writer& out, const EncoderParams&) { return copy_encoder(out); }

Made deflate(Writer& out, const EncoderParams& p) {
    return raw_deflate_encoder(out, level_of(Method::Deflate, p), p.expected_size, deflate_threads_for(p));
}

Made bzip2(Writer& out, const EncoderParams& p) { return bzip2_stream_encoder(out, level_of(Method::Bzip2, p)); }

Made xz(Writer& out, const EncoderParams& p) {
    const auto preset = static_cast<std::uint32_t>(level_of(Method::Xz, p));
    return xz_stream_encoder(out, preset, threads_or(p, [&] { return xz_threads(preset, p.expected_size); }));
}

Made gzip(Writer& out, const EncoderParams& p) {
    return gzip_stream_encoder(out, level_of(Method::Gzip, p),
                               threads_or(p, [&] { return deflate_threads(p.expected_size); }),
                               p.file_name);
}

Made zstd(Writer& out, const EncoderParams& p) {
    const int level = level_of(Method::Zstd, p);
    return zstd_stream_encoder(out, level, threads_or(p, [&] { return zstd_threads(level, p.expected_size); }));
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
