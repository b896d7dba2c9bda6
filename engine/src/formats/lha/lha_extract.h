// Extracting LHA: header by header, in step with the listing.
#pragma once

#include "formats/format_calls.h"

namespace ravelbox {

Result<void> extract_lha(const ExtractRequest& in, EntrySink& sink);

}  // namespace ravelbox
