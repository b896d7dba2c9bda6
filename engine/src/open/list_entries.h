// The dispatch from a detected format to that format's listing.
#pragma once

#include <optional>

#include "ravelbox/error.h"
#include "ravelbox/format.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"

namespace ravelbox {

// Dispatches on the detected format to that format's listing.
Result<RawListing> list_entries(const ArchiveSource& source, ArchiveFormat format,
                                std::optional<StreamCompression> compression,
                                const std::optional<Password>& password, JobProgress& progress);

}  // namespace ravelbox
