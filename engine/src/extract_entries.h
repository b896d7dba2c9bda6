// The second pass over an archive: every listed entry made on disk (or, in a test run, read and
// checked), by the arm of the archive's format.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "error.h"
#include "extract_context.h"
#include "format.h"
#include "listing.h"
#include "password.h"
#include "progress.h"
#include "source.h"

namespace ravelbox {

// What every format's arm is given; all of it borrowed from the caller.
struct ExtractInput {
    const ArchiveSource& source;
    ArchiveFormat format;
    std::optional<StreamCompression> compression;
    const std::vector<ArchiveEntry>& entries;
    const std::optional<Password>& password;
    ExtractContext& ctx;
    JobProgress& progress;
};

// Nothing when the arm ran to its end (single entries that failed are issues in the context);
// Cancelled, or the failure that ended the job.
Result<void> extract_entries(const ExtractInput& in);

// The largest selected index: the arms that read in order stop once they pass it.
std::optional<std::uint64_t> last_selected_index(const ExtractPlan& plan);

// The arms of the formats read once from front to back.
Result<void> extract_stream(const ExtractInput& in);
Result<void> extract_ar(const ExtractInput& in);
Result<void> extract_cpio(const ExtractInput& in);
Result<void> extract_tar(const ExtractInput& in);
Result<void> extract_lha(const ExtractInput& in);

// The per-kind decision shared by the arms that read in order (cpio, tar): a folder is made, a link
// is deferred, another kind is an issue. Files are the caller's. Gives the entry's failure.
Result<void> make_non_file_entry(ExtractContext& ctx, const ArchiveEntry& entry, const std::filesystem::path& path);

}  // namespace ravelbox
