// Writing the job's archive through the writer of its target's format row.
#pragma once

#include "common/unique_fd.h"
#include "formats/write_input.h"
#include "ravelbox/error.h"

namespace ravelbox {

// Writes the whole archive of the job's target into `output` (the ".part" file, taken over and
// closed before returning).
Result<void> encode_archive(WriteInput& input, UniqueFd output);

}  // namespace ravelbox
