// The .xz stream writer, and the words for liblzma's failures that every xz and LZMA writer uses.
#pragma once

#include <lzma.h>

#include <memory>
#include <string_view>

#include "codecs/stream_encoder.h"

namespace ravelbox {

// The text of a liblzma return code ("memory limit reached", "invalid options", ...).
std::string_view lzma_code_text(lzma_ret code);
// A failing liblzma call as an IoError: invalid data for a data or format error, invalid input for
// an options or missing-check error, other for the rest.
IoError lzma_io_error(lzma_ret code);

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
