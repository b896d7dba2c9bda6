// Extracting the files of a non-solid RAR archive on several workers: the headers are walked in
// order on the calling thread, which asks the sink for every destination and answers every
// question of the layer (passwords, volumes, dictionaries past the memory limit); each file's
// data, made ready there, is then decoded, checked and written by a worker with its own parts
// reader and decoder.
#pragma once

#include <filesystem>

#include "formats/entry_sink.h"
#include "formats/format_calls.h"
#include "formats/rar/rar_access.h"

namespace ravelbox {

// `workers` at least 2; `archive` is open for extraction and not solid.
Result<void> extract_rar_in_parallel(const ExtractRequest& request, EntrySink& sink, RarArchive& archive,
                                     unsigned workers);

// A folder or link at `path`; a link whose target could not be had is the entry's issue, never a
// file. Fails only when the sink ends the job.
Result<void> place_rar_non_file(EntrySink& sink, const ArchiveEntry& entry, const std::filesystem::path& path);

// Whether a failure of one entry ends the whole job rather than being the entry's own issue.
bool rar_failure_ends_job(const EngineError& err);

}  // namespace ravelbox
