// Extracting a 7z archive: its blocks shared out among worker threads, one block per worker at a
// time, each decoded only as far as its last selected file.
#pragma once

#include <cstddef>
#include <optional>

#include "ravelbox/error.h"
#include "formats/format_calls.h"

namespace ravelbox {

Result<void> extract_sevenz(const ExtractRequest& in, EntrySink& sink);

// How many workers decode blocks and how many threads each block's decoder may use, for a job of
// `blocks` blocks on a machine offering `processors` (0 when it cannot tell).
struct SevenzWorkerPlan {
    unsigned workers = 1;
    unsigned decoder_threads = 1;
};
SevenzWorkerPlan sevenz_worker_plan(std::size_t blocks, unsigned processors);

}  // namespace ravelbox
