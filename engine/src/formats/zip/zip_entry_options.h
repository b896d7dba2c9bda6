// The settings of each ZIP entry of a compress job: method and level from the request, the DOS and
// Unix times, the mode, whether ZIP64 sizes are needed, and the password.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

#include "formats/write_input.h"
#include "formats/zip/zip_writer.h"

namespace ravelbox {

// Sizes above this get ZIP64 fields from the start: room for data that grows a little when packed.
inline constexpr std::uint64_t kZipLargeFileSize = 0xDFFFFFFF;

Result<ZipEntryOptions> zip_entry_options(const CompressOptions& options, const CompressItem& item,
                                          const std::optional<Password>& password);

// The DOS date and time of `mtime` in the system's local time zone, or none outside 1980-2107.
std::optional<DosDateTime> dos_date_time(std::int64_t mtime);
// The current date and time in UTC as DOS fields, for entries without a usable time.
DosDateTime dos_date_time_now_utc();

}  // namespace ravelbox
