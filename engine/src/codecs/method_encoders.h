// The encoder of each method row that writes: each reads its level and thread count from the
// parameters and builds the one writer its library has (xz_encoder.h, zstd_encoder.h,
// deflate_encoder.h, gzip_encoder.h, stream_encoder.h, lzma2_mt_encoder.h).
#pragma once

#include "codecs/method_table.h"

namespace ravelbox::method_encoders {

using Made = Result<std::unique_ptr<StreamEncoder>>;

Made copy(Writer& out, const EncoderParams& params);
Made deflate(Writer& out, const EncoderParams& params);
Made bzip2(Writer& out, const EncoderParams& params);
Made xz(Writer& out, const EncoderParams& params);
Made gzip(Writer& out, const EncoderParams& params);
Made zstd(Writer& out, const EncoderParams& params);
Made lz4(Writer& out, const EncoderParams& params);
Made brotli(Writer& out, const EncoderParams& params);
Made ppmd_i(Writer& out, const EncoderParams& params);

// 7z's raw coders (lzma2_mt_encoder.h): LZMA2 on the calling thread or in chunks on threads, and
// LZMA (the first form), which 7z's header takes.
IoResult<std::unique_ptr<StreamEncoder>> sevenz_lzma2(Writer& out, const SevenzCoderParams& params);
IoResult<std::unique_ptr<StreamEncoder>> sevenz_lzma(Writer& out, const SevenzCoderParams& params);

}  // namespace ravelbox::method_encoders
