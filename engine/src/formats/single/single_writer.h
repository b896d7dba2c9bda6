// The single-stream row's writer: one file through the stream coder of the job's target (gzip, xz,
// zstd, bzip2, lz4 or brotli).
#pragma once

#include "formats/format_writer.h"

namespace ravelbox {

extern const FormatWriter kSingleFormatWriter;

}  // namespace ravelbox
