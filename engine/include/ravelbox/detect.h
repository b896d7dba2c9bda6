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
#include "ravelbox/archive_source.h"

namespace ravelbox {

Result<Detected> detect_format(const ArchiveSource& source);
// Whether the path is an archive the engine can read; never fails.
bool probe_archive(const std::filesystem::path& path);

}  // namespace ravelbox
