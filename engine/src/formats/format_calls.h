// What a format's listing and extraction are given. Everything is borrowed from the caller.
#pragma once

#include <optional>
#include <vector>

#include "ravelbox/error.h"
#include "formats/entry_sink.h"
#include "ravelbox/format.h"
#include "ravelbox/listing.h"
#include "ravelbox/password.h"
#include "ravelbox/progress.h"
#include "common/source.h"

namespace ravelbox {

struct ListRequest {
    const ArchiveSource& source;
    std::optional<StreamCompression> compression;
    const std::optional<Password>& password;
    JobProgress& progress;
};

struct ExtractRequest {
    const ArchiveSource& source;
    std::optional<StreamCompression> compression;
    const std::vector<ArchiveEntry>& entries;
    const std::optional<Password>& password;
    JobProgress& progress;
    // What the listing kept of the parsed archive, when the archive is still the one that was
    // listed; none otherwise, and the extraction parses the archive again.
    const ParsedArchive* parsed = nullptr;
};

using ListFn = Result<RawListing> (*)(const ListRequest& request);
// Nothing when the extraction ran to its end (single entries that failed are issues in the
// sink); Cancelled, or the failure that ended the job.
using ExtractFn = Result<void> (*)(const ExtractRequest& request, EntrySink& sink);

}  // namespace ravelbox
