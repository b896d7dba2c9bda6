// The zstd stream writer: one frame with a content checksum, on worker threads inside libzstd
// when the input is large.
#pragma once

#include <memory>

#include "codecs/stream_encoder.h"

namespace ravelbox {

// The one zstd writer: a frame at zstd `level` with a content checksum, on `threads` libzstd
// workers when that is 2 or more.
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> zstd_stream_encoder(Writer& out, int level,
                                                                              unsigned threads);
// The workers worth using for `total` bytes at zstd `level`.
unsigned zstd_threads(int level, std::uint64_t total);

// zstd_encoder with a given thread count instead of one chosen from the input size.
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> zstd_encoder_with_threads(Writer& out, CompressLevel level,
                                                                                    unsigned threads);

}  // namespace ravelbox
