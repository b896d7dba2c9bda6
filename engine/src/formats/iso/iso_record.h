// Directory records of a disc image and the small conversions around them: the record itself,
// the root folder of a volume descriptor, names with their version suffix, UCS-2 names and dates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ravelbox/error.h"

namespace ravelbox {

inline constexpr std::uint64_t kIsoSectorSize = 2048;
// The fixed part of a directory record, before its identifier.
inline constexpr std::size_t kIsoRecordHeaderSize = 33;
inline constexpr std::size_t kIsoMinRecordSize = 34;

inline constexpr std::uint8_t kIsoFlagFolder = 0x02;
inline constexpr std::uint8_t kIsoFlagMultiExtent = 0x80;

// One directory record. The name and system use views point into the bytes it was parsed from.
struct IsoRecord {
    std::uint64_t extent = 0;  // byte position of the data
    std::uint32_t size = 0;
    std::uint8_t flags = 0;
    std::span<const std::byte> name;
    std::span<const std::byte> system_use;
    std::optional<std::int64_t> mtime;
};

// The record in `bytes` (exactly one record's length), or none when it is too short for its
// fixed fields or its identifier.
std::optional<IsoRecord> parse_iso_record(std::span<const std::byte> bytes);

struct IsoFolderPlace {
    std::uint64_t extent = 0;
    std::uint32_t size = 0;
};

// The root folder named by a 2048-byte volume descriptor; "bad root folder" when its record is
// malformed.
IoResult<IsoFolderPlace> iso_root_record(std::span<const std::byte> descriptor);

// The name without its ";1" version suffix and without the lone "." that marks a name with no
// extension: README.TXT;1 gives README.TXT, MAKEFILE.;1 gives MAKEFILE.
std::string clean_iso_name(std::string_view name);

// UCS-2 big-endian (with surrogate pairs) as UTF-8; a trailing odd byte is dropped and an
// unpaired surrogate becomes U+FFFD.
std::string ucs2be_to_utf8(std::span<const std::byte> bytes);

// The 7-byte date of a directory record (years since 1900, month, day, hour, minute, second, GMT
// offset in quarter hours); none when it names no real date and time.
std::optional<std::int64_t> iso_short_time(std::span<const std::byte, 7> stamp);
// The 17-byte date of the long form (ASCII digits, hundredths, GMT offset byte).
std::optional<std::int64_t> iso_long_time(std::span<const std::byte, 17> stamp);

}  // namespace ravelbox
