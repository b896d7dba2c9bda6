// The zstd stream writer: one frame with a content checksum, on worker threads inside libzstd
// when the input is large.
#pragma once

#include <memory>

#include "codecs/stream_encoder.h"

namespace ravelbox {

// zstd_encoder with a given thread count instead of one chosen from the input size.
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> zstd_encoder_with_threads(Writer& out, CompressLevel level,
                                                                                    unsigned threads);

}  // namespace ravelbox
