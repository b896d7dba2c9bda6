// Walking the chosen files and folders into the ordered list of items an archive is written from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "formats/write_input.h"
#include "ravelbox/error.h"
#include "ravelbox/extract.h"
#include "ravelbox/progress.h"

namespace ravelbox {

struct CollectedInputs {
    std::vector<CompressItem> items;
    // At most kMaxIssues; `skipped` counts them all.
    std::vector<JobIssue> issues;
    // File and Link items.
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    // Sum of the File items' sizes.
    std::uint64_t bytes = 0;
    // Entries left out with an issue, also beyond the issues kept.
    std::uint64_t skipped = 0;
};

// Counts an entry left out, and keeps its issue while fewer than kMaxIssues are kept.
void record_issue(CollectedInputs& collected, const std::filesystem::path& path, std::string code,
                  std::string detail);

struct WalkSettings {
    bool skip_junk = false;
    // Canonical paths never collected (the job's own output and ".part").
    std::vector<std::filesystem::path> exclusions;
};

// Walks one input into `collected`: depth first, a folder before its contents, siblings in byte
// order of their names, links kept as links. `used_top_names` holds the lower-case top names
// of the inputs walked before, so that no two inputs share a top name whatever its case.
Result<void> walk_input(const std::filesystem::path& input, const WalkSettings& settings,
                        std::unordered_set<std::string>& used_top_names, CollectedInputs& collected,
                        const JobProgress& progress);

}  // namespace ravelbox
