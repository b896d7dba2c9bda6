// Microsoft cabinets: the header, folder and file records of one cabinet. Sets that span several
// cabinets are not joined: their names are passed over and files that continue into another
// cabinet are kept in the listing but marked unusable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravelbox/error.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"
#include "common/reader.h"
#include "common/source.h"

namespace ravelbox {

// How a folder's data is stored. Quantum and any type of no known method are Unsupported.
enum class CabMethod : std::uint8_t { Stored, Mszip, Lzx, Unsupported };

struct CabFolder {
    CabMethod method = CabMethod::Stored;
    std::uint32_t window_bits = 0;  // LZX only: the window is 2^window_bits bytes
    std::uint64_t data_offset = 0;  // the first CFDATA block, from the start of the source
    std::uint16_t block_count = 0;
};

struct CabFile {
    bool usable = false;        // false: it continues from or into another cabinet
    std::uint64_t folder = 0;   // the folder index
    std::uint64_t offset = 0;   // where its data begins in the folder's uncompressed stream
    std::uint64_t size = 0;
};

struct CabArchive {
    std::vector<CabFolder> folders;
    std::vector<CabFile> files;
    std::uint8_t data_reserve = 0;  // bytes after each CFDATA header
    std::vector<RawEntry> entries;  // entry i is file i
};

// Parses the whole directory; fails as a whole (no partial listing). Failures are InvalidData
// with the cabinet's texts ("not a cabinet", "unexpected end of archive", ...), failures of the
// source, or "cancelled".
IoResult<CabArchive> read_cab(ByteSource& source, const JobProgress& progress);

// One zero-terminated name, without its terminator; "name too long" past 4096 bytes.
IoResult<std::string> read_cab_name(ByteSource& source);

// A read that met the end of the source becomes "unexpected end of archive"; others pass.
IoError unexpected_eof_error(IoError failure);
IoError cancelled_error();

// The cabinet listing: the file entries, in the cabinet's order.
Result<RawListing> list_cab(const ArchiveSource& source, JobProgress& progress);

}  // namespace ravelbox
