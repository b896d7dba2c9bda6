// The listing of a single compressed file (notes.txt.gz): one entry named after the file.
#pragma once

#include <string>
#include <string_view>

#include "ravelbox/error.h"
#include "ravelbox/format.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"
#include "common/source.h"

namespace ravelbox {

// Checks that the stream starts decoding (one byte is read) and lists the one file it holds, with
// size 0: the decoded size is not known without decoding it all.
Result<RawListing> list_stream(const ArchiveSource& source, StreamCompression compression, JobProgress& progress);

// The name of the decoded file: the archive's file name without ".{short name}" (letter case
// ignored), or with ".out" appended when it does not end so.
std::string stream_entry_name(std::string_view archive_file_name, StreamCompression compression);

}  // namespace ravelbox
