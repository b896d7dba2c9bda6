// Extracts a whole listing into one folder, as it is, for tests that compare the tree.
#pragma once

#include <filesystem>

#include "ravelbox/extract.h"

namespace ravelbox::test {

inline Result<JobReport> extract_to(const ArchiveListing& listing, const std::filesystem::path& dest) {
    JobProgress progress;
    ExtractOptions options;
    options.dest = dest;
    options.folder_mode = FolderMode::Never;
    return extract_archive(listing, options, progress);
}

}  // namespace ravelbox::test
