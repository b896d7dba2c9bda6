// Extracting a cabinet: folder by folder in ascending index, each folder's files in the order of
// their data, so that a folder is decoded once from its start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "formats/cab/cab_archive.h"
#include "formats/format_calls.h"

namespace ravelbox {

// One file to make: its entry's index and where it goes.
struct CabWork {
    std::uint64_t file = 0;  // the entry's index, which is its file record's
    const ArchiveEntry* entry = nullptr;
    std::filesystem::path path;
};

// Orders one folder's work by the files' offsets in the folder; files at the same offset keep
// their listing order.
void sort_cab_files(std::vector<CabWork>& work, const std::vector<CabFile>& files);

Result<void> extract_cab(const ExtractRequest& in, EntrySink& sink);

}  // namespace ravelbox
