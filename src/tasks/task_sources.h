// The files that make up an opened archive: what the Trash receives after a clean extraction.
#pragma once

#include <filesystem>
#include <vector>

#include "ravelbox/listing.h"

namespace ravelbox::app {

// Every volume of a numbered set; for RAR, the ".partN.rar" set from part one to the first gap,
// or "x.rar" with "x.r00" … "x.r99" up to the first gap; otherwise the archive's path alone.
// Only files the engine opened as the archive, never a path the page sent.
std::vector<std::filesystem::path> archive_sources(const ArchiveListing& listing);

// The RAR rules above for a path, given that the archive is RAR.
std::vector<std::filesystem::path> rar_sources(const std::filesystem::path& path);

}  // namespace ravelbox::app
