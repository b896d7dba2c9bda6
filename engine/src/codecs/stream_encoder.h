// Stream encoders for the compressed tar targets, the single compressed files and the ZIP and 7z
// entries that use them. Each writes its compressed stream into an output Writer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/writer.h"
#include "ravelbox/compress.h"
#include "ravelbox/error.h"

namespace ravelbox {

// gzip member: header 1F 8B 08, FNAME (base name, NULs dropped) only when `file_name` is given,
// mtime 0, XFL 2 at level 9 else 0, OS 255. May compress on several threads inside the one member;
// the bytes never depend on the thread count.
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> gzip_encoder(Writer& out, CompressLevel level,
                                                                       std::uint64_t total,
                                                                       std::optional<std::string> file_name);
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> xz_encoder(Writer& out, CompressLevel level,
                                                                     std::uint64_t total);
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> zstd_encoder(Writer& out, CompressLevel level,
                                                                       std::uint64_t total);
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> bzip2_encoder(Writer& out, CompressLevel level);
// The one libbz2 writer: one bzip2 stream of `block` (1-9) times 100 kB blocks.
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> bzip2_stream_encoder(Writer& out, int block);
tl::expected<std::unique_ptr<StreamEncoder>, EngineError> lz4_frame_encoder(Writer& out);
// Passes the bytes through unchanged (a stored ZIP entry).
std::unique_ptr<StreamEncoder> copy_encoder(Writer& out);
std::unique_ptr<StreamEncoder> brotli_writer(Writer& out, int quality);

}  // namespace ravelbox
