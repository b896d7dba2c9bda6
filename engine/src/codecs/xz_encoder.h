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

// xz_encoder with a given thread count instead of one chosen from the input size.
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> xz_encoder_with_threads(Writer& out, CompressLevel level,
                                                                                  unsigned threads);

}  // namespace ravelbox
