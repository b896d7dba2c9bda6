// The ZIP branch with a chosen number of entry workers (encode_zip picks it from the job's size).
// The archive's bytes are the same for any count but for the random AES salts.
#pragma once

#include "compress/buffered_output.h"
#include "compress/encode_input.h"

namespace ravelbox {

// Entries below this size are read whole and compressed on a worker; larger ones stream through
// the job's thread (deflate then runs on several threads inside the entry).
inline constexpr std::uint64_t kZipWorkerEntryLimit = 6 * 1'048'576;
// Input and output of queued entries held at once, at most.
inline constexpr std::uint64_t kZipWorkerMemory = 64 * 1'048'576;

Result<void> encode_zip_with_workers(EncodeInput& input, BufferedOutput& out, unsigned workers);

// Workers for a job of `total` input bytes: 1 (no pool) for small jobs, at most 8.
unsigned zip_entry_workers(std::uint64_t total);

}  // namespace ravelbox
