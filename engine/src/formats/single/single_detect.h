// Detection of a compressed stream, by its magic or its extension, and of the tar or cpio archive
// it may hold, by its decoded start.
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {

std::optional<StreamCompression> compression_by_magic(std::span<const std::byte> header);
std::optional<StreamCompression> compression_by_extension(std::optional<StreamCompression> found,
                                                          std::string_view extension);
// Tar, Cpio or Stream, by the first 512 decompressed bytes.
ArchiveFormat peek_compressed(const ArchiveSource& source, StreamCompression compression);

namespace detect_check {
// A compressed stream (by its magic or its extension), and whether it holds tar or cpio.
Answer compressed_stream(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
