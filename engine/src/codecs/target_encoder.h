// The stream coder each tar and single-file target writes through, set up from the job's level:
// the target names a stream compression, whose method row builds the encoder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "codecs/stream_encoder.h"
#include "ravelbox/compress.h"

namespace ravelbox {

// gzip, xz, zstd, bzip2, an lz4 frame or brotli over `out`; `file_name` goes into a gzip header
// only (single files). Fails for the ZIP and 7z targets, which are no streams.
Result<std::unique_ptr<StreamEncoder>> target_encoder(CompressTarget target, CompressLevel level,
                                                      std::uint64_t total, Writer& out,
                                                      std::optional<std::string> file_name);

}  // namespace ravelbox
