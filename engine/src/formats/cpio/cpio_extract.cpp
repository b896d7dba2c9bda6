// cpio and RPM: record by record, in step with the listing.
#include "formats/cpio/cpio_extract.h"

#include "formats/cpio/cpio_reader.h"
#include "streams/stream_cache.h"
#include "common/source_reader.h"

namespace ravelbox {

Result<void> extract_cpio(const ExtractRequest& in, EntrySink& sink) {
    // A compressed payload is decoded on a thread of its own while the entries are written, or
    // read back from the decoded stream that the listing kept.
    Result<CpioStream> stream = tl::unexpected(EngineError::other("no stream"));
    if (const auto* cache = dynamic_cast<const StreamCache*>(in.parsed)) {
        auto cached = cache->open(in.progress);
        if (!cached) return tl::unexpected(corrupt_or_cancelled(in.progress, cached.error()));
        stream = CpioStream{std::move(*cached)};
    } else {
        stream = open_cpio(in.source, in.compression, in.progress, false, true);
    }
    if (!stream) return tl::unexpected(stream.error());
    const auto last = sink.last_selected_index();
    for (const ArchiveEntry& entry : in.entries) {
        if (last && entry.index > *last) break;
        auto header = next_cpio_entry(*stream);
        if (!header) return sink.archive_broke(header.error());
        if (!*header) break;

        Result<void> outcome;
        ExactReader data = cpio_data_reader(*stream, **header);
        if (const auto path = destination_path(sink, entry)) {
            if (entry.kind == EntryKind::File) {
                auto copied = sink.write_file(entry, *path, data, FileWrite{{entry.mtime, entry.mode}, (*header)->size, {}});
                if (!copied) outcome = tl::unexpected(copied.error());
            } else {
                outcome = make_non_file_entry(sink, entry, *path);
            }
        }

        // Whatever of the record the entry did not use, then the fill bytes after it.
        auto passed = skip_cpio_data(*stream, data.remaining());
        if (passed) passed = skip_cpio_padding(*stream, **header);
        if (!passed) {
            // The entry that ran into the damage is reported on its own, then the damage.
            if (!outcome && outcome.error().kind() != EngineError::Kind::Cancelled)
                if (auto recorded = sink.entry_failed(entry.path, outcome.error()); !recorded) return recorded;
            return sink.archive_broke(passed.error());
        }
        if (!outcome)
            if (auto recorded = sink.entry_failed(entry.path, outcome.error()); !recorded) return recorded;
    }
    return {};
}

}  // namespace ravelbox
