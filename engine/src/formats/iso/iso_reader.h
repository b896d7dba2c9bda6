// Disc images (ISO 9660 with the Joliet and Rock Ridge extensions): the directory tree as listed
// entries, with the extents that hold each file's data.
#pragma once

#include <cstdint>
#include <vector>

#include "ravelbox/error.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"
#include "common/reader.h"
#include "common/source.h"
#include "formats/iso/zisofs.h"

namespace ravelbox {

// How names and extensions are read for the whole image.
enum class IsoMode : std::uint8_t { Plain, Joliet, RockRidge };

struct IsoExtent {
    std::uint64_t offset = 0;  // from the start of the image
    std::uint64_t length = 0;
};

struct IsoImage {
    IsoMode mode = IsoMode::Plain;
    std::vector<RawEntry> entries;  // in walk order
    std::vector<std::vector<IsoExtent>> extents;  // one list per entry; files only
    // One per entry: for a file stored as a zisofs or zisofs2 stream, what its "ZF" or "Z2" entry
    // says. Such a file is listed with its decoded size; its extents hold the stream.
    std::vector<std::optional<ZisofsField>> zisofs;
};

// Reads the image's descriptors and walks its tree. Failures are the source's, or invalid data
// with "no volume descriptor", "bad root folder", "folder outside of the image", or "cancelled".
IoResult<IsoImage> read_iso(const ArchiveSource& source, JobProgress& progress);
IoResult<IsoImage> read_iso(ByteSource& source, JobProgress& progress);

// The listing: the entries, the extents dropped.
Result<RawListing> list_iso(const ArchiveSource& source, JobProgress& progress);

}  // namespace ravelbox
