// Listing by the detected format's row of the format table.
#include "formats/format_table.h"
#include "ravelbox/open.h"
#include "open/list_entries.h"

namespace ravelbox {

// The row's listing function gets the request and its result or error returns unchanged; names are
// still raw here, and open_archive decodes them afterwards.
Result<RawListing> list_entries(const ArchiveSource& source, ArchiveFormat format,
                                std::optional<StreamCompression> compression,
                                const std::optional<Password>& password, JobProgress& progress) {
    const FormatRow& row = format_row(format);
    // A row may have no listing function; this test must precede the call below, and the error
    // names the format without its compression.
    if (!row.list)
        return tl::make_unexpected(EngineError::unsupported(format_display_name(row, std::nullopt) + " archives"));
    return row.list(ListRequest{source, compression, password, progress});
}

}  // namespace ravelbox
