// The listing of a tar archive, plain or inside a stream compression.
#pragma once

#include <optional>

#include "ravelbox/error.h"
#include "ravelbox/format.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"
#include "common/source.h"

namespace ravelbox {

struct TarEntry;

// The kind a tar header lists as.
EntryKind tar_entry_kind(const TarEntry& entry);

// Every member in order. A compressed archive is decoded through a counting, cancellable reader;
// a plain one is read directly. When the reader breaks down after at least one entry, the entries
// read so far come back with the damage note; before the first, the listing fails.
Result<RawListing> list_tar(const ArchiveSource& source, std::optional<StreamCompression> compression,
                            JobProgress& progress);

// Whether the first 512 bytes of the (decoded) stream are a tar header whose checksum matches;
// nothing of the job is counted or watched.
bool tar_first_header_reads(const ArchiveSource& source, std::optional<StreamCompression> compression);

}  // namespace ravelbox
