// The destination plan of an extraction: which entries take part, whether the output gets a folder
// of its own, which leading folders are dropped and which top-level names must change; and the
// per-entry questions the workers ask of it.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ravelbox/error.h"
#include "ravelbox/extract.h"
#include "extract/extract_context.h"
#include "ravelbox/listing.h"

namespace ravelbox {

// The name for a new folder holding an archive's output: volume suffixes and known extensions
// dropped ("Movie.part01.rar" gives "Movie"); "Archive" when nothing usable is left.
std::string archive_folder_name(const std::filesystem::path& archive);

// The plan for a listing. `unsafe` receives the listed paths of selected entries whose path climbs
// out of the destination, so that they are reported even when nothing else is extracted.
ExtractPlan make_plan(const ArchiveListing& listing, const ExtractOptions& options,
                      std::vector<std::string>* unsafe = nullptr);
// The size and count limits compared with the listing before anything is created.
Result<void> check_plan_limits(const ArchiveListing& listing, const ExtractPlan& plan, const ExtractOptions& options);

// Where an entry goes, as text (one allocation, where a path also splits itself into
// components); nothing when it is not selected, is junk the job skips, or has an unsafe path.
// Asked Reporting, an unsafe path is an "unsafe_path" issue; asked Quietly (threads that look
// ahead of the extraction) nothing is reported.
std::optional<std::string> entry_destination(ExtractContext& ctx, const ArchiveEntry& entry, Asking asking);
std::optional<std::filesystem::path> output_path(const ExtractContext& ctx, std::span<const std::string_view> components);
std::optional<std::filesystem::path> output_path(const ExtractPlan& plan, std::span<const std::string_view> components);
// A folder entry: made, counted, and its time and mode kept for the finishing pass when the job
// made the folder itself.
Result<void> make_dir_entry(ExtractContext& ctx, const std::filesystem::path& folder, FileAttrs attrs);

}  // namespace ravelbox
