// The ZIP row's writer: the job's items as ZIP entries, compressed on entry workers or streamed
// through the job's thread. The archive's bytes are the same for any worker count but for the
// random AES salts.
#pragma once

#include "common/buffered_output.h"
#include "formats/format_writer.h"
#include "formats/write_input.h"

namespace ravelbox {

// Entries below this size are read whole and compressed on a worker; larger ones stream through
// the job's thread (deflate then runs on several threads inside the entry).
inline constexpr std::uint64_t kZipWorkerEntryLimit = 6 * 1'048'576;
// Input and output of queued entries held at once, at most.
inline constexpr std::uint64_t kZipWorkerMemory = 64 * 1'048'576;

extern const FormatWriter kZipFormatWriter;

// The writer with a chosen number of entry workers (the row's writer picks it from the job's size).
Result<void> write_zip_with_workers(WriteInput& input, BufferedOutput& out, unsigned workers);

// Workers for a job of `total` input bytes: 1 (no pool) for small jobs, at most 8.
unsigned zip_entry_workers(std::uint64_t total);

}  // namespace ravelbox
