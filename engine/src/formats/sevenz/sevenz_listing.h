// Listing a 7z archive, with the password proof on the cheapest encrypted entry.
#pragma once

#include <optional>

#include "ravelbox/error.h"
#include "formats/sevenz/sevenz_archive.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"

namespace ravelbox {

Result<RawListing> list_sevenz(const ArchiveSource& source, const std::optional<Password>& password,
                               JobProgress& progress);

// The listed record of file `index` of an opened archive (shared with the extraction).
RawEntry sevenz_raw_entry(const SevenzArchive& archive, std::size_t index);

// The encrypted file with data that proves a password most cheaply: the fewest decoded bytes of
// its block up to and including it, the first of equals. Nothing when no file qualifies.
std::optional<std::size_t> sevenz_proof_candidate(const SevenzArchive& archive);

// Seconds since 1970 (truncated toward zero) of a time in 100-ns units since 1601.
std::int64_t sevenz_time_to_unix(std::uint64_t filetime);

}  // namespace ravelbox
