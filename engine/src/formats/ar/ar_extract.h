// Extracting ar: each member's data reached by seeking to it.
#pragma once

#include "formats/format_calls.h"

namespace ravelbox {

Result<void> extract_ar(const ExtractRequest& in, EntrySink& sink);

}  // namespace ravelbox
