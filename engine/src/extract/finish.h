// The finishing pass of an extraction: hard links, then symbolic links, each after its safety
// checks, then the modes and times of the folders the job made, deepest first; and the report.
#pragma once

#include "ravelbox/extract.h"
#include "extract/extract_context.h"

namespace ravelbox {

// Runs once every worker has ended; never fails (a link that cannot be made is an issue).
JobReport finish_extraction(ExtractContext& ctx);

}  // namespace ravelbox
