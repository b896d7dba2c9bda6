// The one place where every format's entries become the same record: the dispatch on the
// detected format to that format's listing.
#include "formats/ar/ar_reader.h"
#include "formats/cpio/cpio_reader.h"
#include "formats/lha/lha_reader.h"
#include "formats/sevenz/sevenz_listing.h"
#include "formats/stream/stream_listing.h"
#include "formats/tar/tar_listing.h"
#include "formats/zip/zip_listing.h"
#include "open.h"

namespace ravelbox {

namespace {

EngineError not_built(ArchiveFormat format) {
    return EngineError::unsupported(format_display_name(format, std::nullopt) + " archives");
}

}  // namespace

Result<RawListing> list_entries(const ArchiveSource& source, ArchiveFormat format,
                                std::optional<StreamCompression> compression,
                                const std::optional<Password>& password, JobProgress& progress) {
    switch (format) {
    case ArchiveFormat::Zip: return list_zip(source, password, progress);
    case ArchiveFormat::SevenZ: return list_sevenz(source, password, progress);
    case ArchiveFormat::Ar: return list_ar(source, progress);
    // An RPM package's payload is a cpio archive that starts where detection found it.
    case ArchiveFormat::Cpio:
    case ArchiveFormat::Rpm: return list_cpio(source, compression, progress);
    case ArchiveFormat::Tar: return list_tar(source, compression, progress);
    case ArchiveFormat::Lha: return list_lha(source, progress);
    case ArchiveFormat::Stream:
        // Detection names a single stream only together with its compression.
        if (!compression) return tl::make_unexpected(EngineError::not_archive());
        return list_stream(source, *compression, progress);
    case ArchiveFormat::Rar:
    case ArchiveFormat::Cab:
    case ArchiveFormat::Iso: break;
    }
    return tl::make_unexpected(not_built(format));
}

}  // namespace ravelbox
