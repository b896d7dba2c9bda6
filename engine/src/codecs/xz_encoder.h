// The .xz stream writer (over the one liblzma encoder, lzma_encoder.h, whose words for liblzma's
// failures every xz and LZMA writer uses).
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/lzma_encoder.h"
#include "codecs/stream_encoder.h"

namespace ravelbox {

// The one liblzma stream writer: an .xz stream at `preset` (0-9) with a CRC64 check, on
// liblzma's own threads when `threads` is 2 or more (one block per dictionary), else on the
// calling thread.
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> xz_stream_encoder(Writer& out, std::uint32_t preset,
                                                                            unsigned threads);
// The threads worth using for `total` bytes at `preset` (encoder_threads over its dictionary and
// memory).
unsigned xz_threads(std::uint32_t preset, std::uint64_t total);

// xz_encoder with a given thread count instead of one chosen from the input size.
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> xz_encoder_with_threads(Writer& out, CompressLevel level,
                                                                                  unsigned threads);

}  // namespace ravelbox
