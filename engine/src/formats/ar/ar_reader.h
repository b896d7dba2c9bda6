// Unix ar archives (static libraries, Debian packages): members with the place of their data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ravelbox/error.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"
#include "common/reader.h"
#include "common/source.h"

namespace ravelbox {

struct ArMember {
    RawEntry entry;
    std::uint64_t data_offset = 0;  // where the data begins, after the header and a BSD long name
    std::uint64_t data_size = 0;    // the member's size less a BSD long name's length
};

// The members read before any damage, in archive order, and the damage's text.
struct ArArchive {
    std::vector<ArMember> members;
    std::optional<std::string> damaged;
};

// Reads the archive from offset 8 (after "!<arch>\n"). Fails as a whole only when the length
// cannot be learnt (Io) or the job is cancelled; any other failure ends the walk with a note.
Result<ArArchive> read_ar(ByteSource& source, JobProgress& progress);

// The ar listing: the members' entries; a note with no member before it is Corrupt.
Result<RawListing> list_ar(const ArchiveSource& source, JobProgress& progress);

// A field's number: trailing spaces cut (leading ones fail), then digits of the radix with an
// optional "+".
std::optional<std::uint64_t> parse_number_field(std::string_view bytes, unsigned radix);

// Seeks to the member's data and gives exactly its bytes; data that ends before the member's
// size fails with UnexpectedEof "unexpected end of archive". `source` must outlive the reader.
IoResult<std::unique_ptr<Reader>> open_ar_member(ByteSource& source, const ArMember& member);

}  // namespace ravelbox
