// Walking an LHA archive header by header, and decoding an entry's data through lhasa's decoders
// with the entry's CRC-16 and size checked.
#pragma once

#include <cstdint>
#include <memory>

#include "ravelbox/error.h"
#include "formats/lha/lha_header.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"
#include "common/reader.h"
#include "common/source.h"

namespace ravelbox {

// Stands on one entry's header. Every read of the archive fails with "cancelled" once the job's
// cancel flag is set. The progress record must outlive the reader.
class LhaReader {
public:
    LhaReader(std::unique_ptr<ByteSource> source, std::uint64_t length, JobProgress& progress)
        : source_(std::move(source)), length_(length), progress_(&progress) {}

    const LhaHeader& header() const { return header_; }

    // Reads the header at the current position. False at the end of the archive.
    IoResult<bool> read_header();
    // Passes over the current entry's data (whatever of it was not read) and reads the next
    // header. False at the end of the archive.
    IoResult<bool> next_header();

    // Whether the current entry's method has a decoder.
    bool has_decoder() const;
    // The current entry's decoded data: exactly the header's size, then 0. A method without a
    // decoder fails with "while decompressing: unsupported compression method"; data that
    // decodes short, or whose CRC-16 differs from the header's, fails (InvalidData) instead of
    // ending. The returned reader borrows this one, which must stay in place while it is used.
    IoResult<std::unique_ptr<Reader>> open_data();

private:
    friend class LhaCheckedInput;
    IoResult<std::size_t> read_source(std::span<std::byte> buf);

    std::unique_ptr<ByteSource> source_;
    std::uint64_t length_ = 0;
    JobProgress* progress_;
    LhaHeader header_;
    std::uint64_t data_start_ = 0;
};

// Opens the source and reads the first header. An archive without one is Corrupt ("while
// parsing LHA header: header not found"); reader failures go through corrupt_or_cancelled.
Result<LhaReader> open_lha(const ArchiveSource& source, JobProgress& progress);

// The LHA listing: one entry per header; a header failure after the first is the damage note.
Result<RawListing> list_lha(const ArchiveSource& source, JobProgress& progress);

}  // namespace ravelbox
