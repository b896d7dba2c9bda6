// Opening an archive: volumes, detection, the format's listing, and the decoding of entry names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "format.h"
#include "listing.h"
#include "progress.h"

namespace ravelbox {

Result<ArchiveListing> open_archive(const std::filesystem::path& path, const ListingOptions& options,
                                    JobProgress& progress);

// Dispatches on the detected format to that format's listing.
Result<RawListing> list_entries(const ArchiveSource& source, ArchiveFormat format,
                                std::optional<StreamCompression> compression,
                                const std::optional<Password>& password, JobProgress& progress);

// "ZIP", "TAR.GZ", "XZ", ...
std::string format_display_name(ArchiveFormat format, std::optional<StreamCompression> compression);
std::string encoding_label(const NameEncoding& encoding);
std::optional<NameEncoding> encoding_by_label(std::string_view label);
// The user's locale from LC_ALL, LC_MESSAGES or LANG, without codeset or modifier ("zh_TW"), for
// ListingOptions::locale; none for "C", "POSIX" or when nothing is set.
std::optional<std::string> default_locale();

// A local date and time (no zone) as instants through the system's time zone: one; two, the
// earlier first, when the clock was set back over it; none when the clock skipped it.
struct LocalDateTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
std::vector<std::int64_t> local_time_to_unix(const LocalDateTime& local);

}  // namespace ravelbox
