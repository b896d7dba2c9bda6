// The compressors a ZIP entry's data passes through, one per method the writer offers, each a
// StreamEncoder over the next stage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "codecs/stream_encoder.h"
#include "common/writer.h"
#include "formats/zip/zip_reader.h"
#include "ravelbox/error.h"

namespace ravelbox {

// The compressor of ZIP method `method` at `level` (the method's own scale) writing into `out`;
// stored passes bytes through. Fails for a method the writer does not produce.
IoResult<std::unique_ptr<StreamEncoder>> zip_entry_encoder(std::uint16_t method, std::optional<std::int64_t> level,
                                                           Writer& out);

// PPMd model order and memory for an xz-scale level (3, 6, 9): more context and memory as the
// level rises, bounded so that a reader needs at most 192 MiB.
struct PpmdZipSettings {
    unsigned order = 6;
    unsigned memory_mib = 16;
};
PpmdZipSettings ppmd_zip_settings(std::int64_t level);

}  // namespace ravelbox
