// The gzip member the gz and tar.gz targets write: one member whose deflate data may be made on
// several threads (see parallel_deflate.h).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/stream_encoder.h"

namespace ravelbox {

// The 10-byte header and, when `file_name` is given, its base name (NULs dropped) with its NUL.
std::vector<std::byte> gzip_header(int deflate_level, const std::optional<std::string>& file_name);

// A gzip member at zlib `deflate_level` on `threads` threads.
std::unique_ptr<StreamEncoder> gzip_stream_encoder(Writer& out, int deflate_level, unsigned threads,
                                                   std::optional<std::string> file_name);

// gzip_encoder with a given thread count instead of one chosen from the input size.
std::unique_ptr<StreamEncoder> gzip_encoder_with_threads(Writer& out, CompressLevel level, unsigned threads,
                                                         std::optional<std::string> file_name);

}  // namespace ravelbox
