// Extracting or testing a listed archive: the options the application gives, and the report of a
// job that ran to its end (the compress job returns its own CompressReport, in compress.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravelbox/error.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"

namespace ravelbox {

// When the output gets a folder of its own, named after the archive.
enum class FolderMode : std::uint8_t { Smart = 0, Always = 1, Never = 2 };

// What happens when an output name is taken.
enum class ConflictPolicy : std::uint8_t { Rename = 0, Overwrite = 1, Skip = 2 };

// "smart", "always", "never" / "rename", "overwrite", "skip".
std::string_view folder_mode_name(FolderMode mode);
std::optional<FolderMode> folder_mode_by_name(std::string_view name);
std::string_view conflict_policy_name(ConflictPolicy policy);
std::optional<ConflictPolicy> conflict_policy_by_name(std::string_view name);

// The limits the application passes: 16 TiB for both byte limits, ten million files.
inline constexpr std::uint64_t kDefaultMaxBytes = std::uint64_t{1} << 44;
inline constexpr std::uint64_t kDefaultMaxEntries = 10'000'000;

struct ExtractOptions {
    std::filesystem::path dest;
    // The `index` values of the entries to extract; empty optional: all; empty list: none.
    std::optional<std::vector<std::uint64_t>> selection;
    std::uint64_t max_total_bytes = kDefaultMaxBytes;
    std::uint64_t max_file_bytes = kDefaultMaxBytes;
    std::uint64_t max_entries = kDefaultMaxEntries;
    bool skip_junk = false;
    bool test = false;
    FolderMode folder_mode = FolderMode::Smart;
    ConflictPolicy conflict = ConflictPolicy::Rename;
};

// One entry (or item) that was skipped or failed while the job went on.
struct JobIssue {
    std::string path;
    std::string code;
    std::string detail;
    bool operator==(const JobIssue&) const = default;
};

// A job holds at most this many issues; `failed` counts them all.
inline constexpr std::size_t kMaxIssues = 100;

struct JobReport {
    std::filesystem::path output;
    std::vector<JobIssue> issues;
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t bytes = 0;
    // Entries left alone by the policy skip.
    std::uint64_t skipped = 0;
    // Issues counted, also beyond the ones kept.
    std::uint64_t failed = 0;
};

// Extracts (or, with `test`, reads and checks without writing) what `open_archive` listed. Runs
// on the caller's thread; worker threads, if any, have ended when it returns. When the job is
// cancelled, what the job itself created is removed again.
Result<JobReport> extract_archive(const ArchiveListing& listing, const ExtractOptions& options,
                                  JobProgress& progress);

}  // namespace ravelbox
