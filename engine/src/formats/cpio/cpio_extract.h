// Extracting cpio and RPM: record by record, in step with the listing.
#pragma once

#include "formats/format_calls.h"

namespace ravelbox {

Result<void> extract_cpio(const ExtractRequest& in, EntrySink& sink);

}  // namespace ravelbox
