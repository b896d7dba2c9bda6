// The whole job as the application runs it, for tests that judge only what lands on disk: open
// the archive, then extract it into `dest` without a wrapping folder.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"

namespace ravelbox::test {

inline Result<JobReport> extract_with_engine(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                             std::optional<Password> password = std::nullopt,
                                             std::optional<std::vector<std::uint64_t>> selection = std::nullopt) {
    JobProgress progress;
    ListingOptions listing_options;
    listing_options.password = password;
    auto listing = open_archive(archive, listing_options, progress);
    if (!listing) return tl::unexpected(listing.error());
    ExtractOptions options;
    options.dest = dest;
    options.folder_mode = FolderMode::Never;
    options.selection = std::move(selection);
    return extract_archive(*listing, options, progress);
}

}  // namespace ravelbox::test
