// cpio and RPM: record by record, in step with the listing.
#include "extract_entries.h"
#include "formats/cpio/cpio_reader.h"
#include "plan.h"
#include "writer.h"

namespace ravelbox {

Result<void> extract_cpio(const ExtractInput& in) {
    // A compressed payload is decoded on a thread of its own while the entries are written.
    auto stream = open_cpio(in.source, in.compression, in.progress, false, true);
    if (!stream) return tl::unexpected(stream.error());
    const auto last = last_selected_index(in.ctx.plan);
    for (const ArchiveEntry& entry : in.entries) {
        if (last && entry.index > *last) break;
        auto header = next_cpio_entry(*stream);
        if (!header) return report_entry_failure(in.ctx, header.error());
        if (!*header) break;

        Result<void> outcome;
        ExactReader data = cpio_data_reader(*stream, **header);
        if (const auto path = entry_destination(in.ctx, entry)) {
            if (entry.kind == EntryKind::File) {
                auto copied = copy_entry(in.ctx, entry, *path, data, (*header)->size);
                if (!copied) outcome = tl::unexpected(copied.error());
            } else {
                outcome = make_non_file_entry(in.ctx, entry, *path);
            }
        }

        // Whatever of the record the entry did not use, then the fill bytes after it.
        auto passed = skip_cpio_data(*stream, data.remaining());
        if (passed) passed = skip_cpio_padding(*stream, **header);
        if (!passed) {
            // The entry that ran into the damage is reported on its own, then the damage.
            if (!outcome && outcome.error().kind() != EngineError::Kind::Cancelled)
                if (auto recorded = record_failure(in.ctx, entry.path, outcome.error()); !recorded) return recorded;
            return report_entry_failure(in.ctx, passed.error());
        }
        if (!outcome)
            if (auto recorded = record_failure(in.ctx, entry.path, outcome.error()); !recorded) return recorded;
    }
    return {};
}

}  // namespace ravelbox
