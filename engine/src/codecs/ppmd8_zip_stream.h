// ZIP's PPMd (variant I, revision 1) as a stream writer: the two-byte parameter header, then the
// coded data.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/stream_encoder.h"

namespace ravelbox {

// PPMd model order and memory for an xz-scale level (3, 6, 9): more context and memory as the
// level rises, bounded so that a reader needs at most 192 MiB.
struct PpmdZipSettings {
    unsigned order = 6;
    unsigned memory_mib = 16;
};
PpmdZipSettings ppmd_zip_settings(std::int64_t level);

// The writer at `level` (see ppmd_zip_settings), restarting its model when memory runs out.
IoResult<std::unique_ptr<StreamEncoder>> ppmd8_zip_stream_encoder(Writer& out, std::int64_t level);

}  // namespace ravelbox
