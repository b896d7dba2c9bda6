// The listing of a ZIP archive from its central directory, with the proof of the password.
#pragma once

#include <optional>

#include "formats/zip/zip_reader.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"

namespace ravelbox {

Result<RawListing> list_zip(const ArchiveSource& source, const std::optional<Password>& password, JobProgress& progress);

// The listed record of one directory entry (no data is read).
RawEntry zip_raw_entry(const ZipEntryRecord& record);
// The same with the modification time already converted.
RawEntry zip_raw_entry(const ZipEntryRecord& record, std::optional<std::int64_t> mtime);

// Reads an entry stream to its end in 8192-byte reads and drops the data, so that its checksum
// or authentication code is checked; gives the count read.
IoResult<std::uint64_t> drain_zip_entry(Reader& entry);

}  // namespace ravelbox
