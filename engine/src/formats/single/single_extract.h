// Extracting a single compressed file: one entry, the decoded stream.
#pragma once

#include "formats/format_calls.h"

namespace ravelbox {

Result<void> extract_stream(const ExtractRequest& in, EntrySink& sink);

}  // namespace ravelbox
