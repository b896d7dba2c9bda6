// Format detection: what a source holds, from signatures, a tar checksum, the name's extension,
// a peek at the decompressed start, and probes at fixed places of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ravelbox/error.h"
#include "ravelbox/format.h"
#include "ravelbox/listing.h"
#include "ravelbox/archive_source.h"

namespace ravelbox {

Result<Detected> detect_format(const ArchiveSource& source);
// What the file at `path`, with the numbered volumes beside it, holds; for ListingOptions::detection.
// A folder, a pipe, a socket or a terminal is not an archive; a volume that cannot be examined is
// an I/O error.
Result<PathDetection> detect_path(const std::filesystem::path& path);
// Whether the path is an archive the engine can read; never fails.
bool probe_archive(const std::filesystem::path& path);

}  // namespace ravelbox
