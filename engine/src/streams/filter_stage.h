// The stack every stream-shaped reader stands on: the archive's bytes, read through the job's
// cancel-aware (and possibly counting) reader, then the decoder of the compression around the
// archive, then optionally a thread that decodes ahead of its consumer.
#pragma once

#include <memory>
#include <optional>

#include "ravelbox/format.h"
#include "ravelbox/progress.h"
#include "common/reader.h"

namespace ravelbox {

struct FilterStageOptions {
    // The job whose cancel flag stops reads of the source; none (detection) reads it as it is.
    JobProgress* progress = nullptr;
    // The job's `done` follows the compressed bytes read (needs `progress`).
    bool counting = false;
    // Decoding runs on a thread of its own, a few chunks ahead (only with a compression).
    bool prefetch = false;
};

// Takes over `source`. Fails only when the decoder cannot be set up.
IoResult<std::unique_ptr<Reader>> open_filter_stage(std::unique_ptr<Reader> source,
                                                    std::optional<StreamCompression> compression,
                                                    const FilterStageOptions& options);

}  // namespace ravelbox
