// Opening an archive: volumes, detection, the format's listing, and the decoding of entry names.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravelbox/error.h"
#include "ravelbox/format.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"

namespace ravelbox {

// The numbered volume set the path belongs to (name.7z.001, name.7z.002, ...), its first volume
// first, or the path alone; the error when a volume cannot be examined.
IoResult<ArchiveSource> discover_volumes(const std::filesystem::path& path);
// The first file of the volume set `path` belongs to, by every naming of sets the engine reads
// (numbered, and a format's own such as name.part1.rar), when that file exists; otherwise `path`.
// Tells two requests for one multi-part archive apart from requests for two archives.
std::filesystem::path first_volume(const std::filesystem::path& path);

Result<ArchiveListing> open_archive(const std::filesystem::path& path, const ListingOptions& options,
                                    JobProgress& progress);

// "ZIP", "TAR.GZ", "XZ", ...
std::string format_display_name(ArchiveFormat format, std::optional<StreamCompression> compression);
std::string encoding_label(const NameEncoding& encoding);
std::optional<NameEncoding> encoding_by_label(std::string_view label);
// The user's locale from LC_ALL, LC_MESSAGES or LANG, without codeset or modifier ("zh_TW"), for
// ListingOptions::locale; none for "C", "POSIX" or when nothing is set.
std::optional<std::string> default_locale();

}  // namespace ravelbox
