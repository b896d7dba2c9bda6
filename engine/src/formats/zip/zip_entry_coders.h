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

// Entries of at least this many bytes are deflated in primed blocks on several threads; the
// choice rests on the size alone, so the bytes never depend on the thread count.
inline constexpr std::uint64_t kZipParallelDeflateSize = 6 * 1'048'576;

// The compressor of ZIP method `method` at `level` (the method's own scale) writing into `out`;
// stored passes bytes through. `expected_size` is the entry's size as measured beforehand. Fails
// for a method the writer does not produce.
IoResult<std::unique_ptr<StreamEncoder>> zip_entry_encoder(std::uint16_t method, std::optional<std::int64_t> level,
                                                           Writer& out, std::uint64_t expected_size);

// PPMd model order and memory for an xz-scale level (3, 6, 9): more context and memory as the
// level rises, bounded so that a reader needs at most 192 MiB.
struct PpmdZipSettings {
    unsigned order = 6;
    unsigned memory_mib = 16;
};
PpmdZipSettings ppmd_zip_settings(std::int64_t level);

}  // namespace ravelbox
