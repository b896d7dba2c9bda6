// cpio archives in their ASCII forms (newc, crc, odc), read as one forward stream: plain, inside
// a compressed file, or as the payload of an RPM package.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ravelbox/error.h"
#include "common/exact_reader.h"
#include "ravelbox/format.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"
#include "common/reader.h"
#include "common/source.h"

namespace ravelbox {

struct CpioHeader {
    std::string name;  // cut at its first zero byte
    std::uint64_t mtime = 0;
    std::uint64_t size = 0;
    std::uint64_t inode = 0;
    std::uint64_t device_major = 0;
    std::uint64_t device_minor = 0;
    std::uint64_t alignment = 1;  // 4 for newc and crc, 1 for odc
    std::uint32_t mode = 0;
    std::uint32_t link_count = 0;
};

// The archive's bytes as one stream, through a SourceReader and the payload's decoder.
struct CpioStream {
    std::unique_ptr<Reader> reader;
};

// Opens the source (shifted to the archive's start) and, with a compression, its decoder.
// `counting`: the job's bytes done follow the archive bytes read. `prefetch`: a compressed
// payload is decoded on a thread of its own, ahead of its reader.
Result<CpioStream> open_cpio(const ArchiveSource& source, std::optional<StreamCompression> compression,
                             JobProgress& progress, bool counting, bool prefetch = false);

// The next record's header and name, with the padding after the name passed over; nothing at the
// trailer record ("TRAILER!!!").
IoResult<std::optional<CpioHeader>> next_cpio_entry(CpioStream& stream);

// Reads and drops `count` bytes; an early end fails with "unexpected end of archive".
IoResult<void> skip_cpio_data(CpioStream& stream, std::uint64_t count);

// The fill bytes after a record's data.
std::uint64_t cpio_data_padding(const CpioHeader& header);
IoResult<void> skip_cpio_padding(CpioStream& stream, const CpioHeader& header);

// Exactly the current record's data: the caller reads it (or part of it) through this view, then
// passes over what it did not read with skip_cpio_data(stream, reader.remaining()) and the padding.
// Data that ends before the record's size fails with UnexpectedEof "unexpected end of archive".
inline ExactReader cpio_data_reader(CpioStream& stream, const CpioHeader& header) {
    return ExactReader(*stream.reader, header.size);
}

// Whether the first record of the (decoded) stream reads as a cpio header and name; nothing of
// the job is counted or watched, and at most one record's header and name are read.
bool cpio_first_header_reads(const ArchiveSource& source, std::optional<StreamCompression> compression);

// The cpio and RPM listing: every record up to the trailer, hard links resolved.
Result<RawListing> list_cpio(const ArchiveSource& source, std::optional<StreamCompression> compression,
                             JobProgress& progress);

}  // namespace ravelbox
