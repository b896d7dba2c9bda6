// The whole job as the application runs it, for tests that judge only what lands on disk: open
// the archive, then extract (or test) it into `dest` without a wrapping folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ravelbox/extract.h"
#include "ravelbox/open.h"

namespace ravelbox::test {

inline Result<JobReport> extract_with_engine(const std::filesystem::path& archive, const std::filesystem::path& dest,
                                             std::optional<Password> password = std::nullopt,
                                             std::optional<std::vector<std::uint64_t>> selection = std::nullopt,
                                             bool test_only = false) {
    JobProgress progress;
    ListingOptions listing_options;
    listing_options.password = password;
    auto listing = open_archive(archive, listing_options, progress);
    if (!listing) return tl::unexpected(listing.error());
    ExtractOptions options;
    options.dest = dest;
    options.folder_mode = FolderMode::Never;
    options.selection = std::move(selection);
    options.test = test_only;
    return extract_archive(*listing, options, progress);
}

// The same as a test run: every entry read, nothing written.
inline Result<JobReport> test_with_engine(const std::filesystem::path& archive, const std::filesystem::path& dest) {
    return extract_with_engine(archive, dest, std::nullopt, std::nullopt, true);
}

// Each issue of a report as "path: code: detail", to compare with the issues a test expects.
inline std::vector<std::string> issue_lines(const JobReport& report) {
    std::vector<std::string> out;
    for (const JobIssue& issue : report.issues) out.push_back(issue.path + ": " + issue.code + ": " + issue.detail);
    return out;
}

}  // namespace ravelbox::test
