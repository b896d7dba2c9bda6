// What a format row offers to write: the compress targets it writes, what it refuses in a request
// before anything is created, and the function that writes the whole archive.
#pragma once

#include <span>

#include "common/buffered_output.h"
#include "formats/write_input.h"
#include "ravelbox/compress.h"
#include "ravelbox/error.h"

namespace ravelbox {

struct FormatWriter {
    std::span<const CompressTarget> targets;
    // The job passes the request's password on (when it is not empty); other writers never see one.
    bool takes_password = false;
    // Refuses a request this writer cannot do, before the output is reserved. None: all are fine.
    Result<void> (*check)(const CompressOptions& options) = nullptr;
    // Writes the complete archive of `input` into `out`; flushing and closing are the caller's.
    Result<void> (*write)(WriteInput& input, BufferedOutput& out) = nullptr;
};

// The writer of the row that writes `target`; none when no row does.
const FormatWriter* format_writer(CompressTarget target);

}  // namespace ravelbox
