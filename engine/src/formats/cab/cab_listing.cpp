// The cabinet listing: the directory's entries, or the reader's failure as the job reports it.
#include "common/source_reader.h"
#include "formats/cab/cab_archive.h"

namespace ravelbox {

Result<RawListing> list_cab(const ArchiveSource& source, JobProgress& progress) {
    auto stream = open_source(source);
    if (!stream) return tl::unexpected(EngineError::io(stream.error()));
    auto archive = read_cab(**stream, progress);
    if (!archive) return tl::unexpected(corrupt_or_cancelled(progress, archive.error()));
    RawListing listing;
    listing.entries = std::move(archive->entries);
    return listing;
}

}  // namespace ravelbox
