// The POSIX extensions carried in the system use fields of directory records: alternate names,
// modes, symbolic links, times, continuation areas, relocated folders and compressed files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/reader.h"
#include "formats/iso/zisofs.h"

namespace ravelbox {

// Longer alternate names and paths than this are not real: such a record is passed over.
inline constexpr std::size_t kIsoMaxNameBytes = 4096;

struct RockRidge {
    std::optional<std::string> name;  // NM, every part joined
    std::optional<std::uint32_t> mode;  // PX
    std::optional<std::string> link;  // SL
    std::optional<std::int64_t> mtime;  // TF modification time
    std::optional<std::uint32_t> child;  // CL: the block of a relocated folder
    bool relocated = false;  // RE: the moved copy of a relocated folder
    std::optional<ZisofsField> zisofs;  // ZF or Z2: the data is a compressed stream
    bool name_too_long = false;  // NM passed kIsoMaxNameBytes
};

// Bytes of continuation areas one walk may still read. Areas past it are taken as absent, so
// records that share one area, or chains of them, cannot make the walk read more than the image.
struct ContinuationBudget {
    std::uint64_t left = 0;
};

// Gathers the extensions of one record's system use bytes, `skip` bytes in, following at most 8
// continuation areas of at most 64 KiB each. An area that cannot be read ends the parsing with
// what was gathered.
RockRidge parse_rock_ridge(ByteSource& source, std::span<const std::byte> system_use, std::size_t skip,
                           ContinuationBudget& budget);

}  // namespace ravelbox
