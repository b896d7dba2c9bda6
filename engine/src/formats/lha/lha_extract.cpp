// LHA: header by header, in step with the listing.
#include "formats/lha/lha_extract.h"

#include "formats/lha/lha_reader.h"

namespace ravelbox {

namespace {

// An unsupported entry is recorded as an issue and returns success; a returned error goes through
// the caller's entry_failed, which decides whether the walk goes on.
Result<void> extract_one(const ExtractRequest& in, EntrySink& sink, LhaReader& reader, const ArchiveEntry& entry,
                         const std::filesystem::path& path) {
    switch (entry.kind) {
    case EntryKind::Dir: return sink.make_folder(path, FileAttrs{entry.mtime, entry.mode});
    case EntryKind::File: break;
    default: sink.add_issue(entry.path, "unsupported", "special file"); return {};
    }
    if (!reader.has_decoder()) {
        sink.add_issue(entry.path, "unsupported", "compression " + lossy_utf8(reader.header().method));
        return {};
    }
    auto data = reader.open_data();
    if (!data) {
        // Cancellation is looked at before the read error, so that a stop the user asked for is
        // not reported as unreadable data.
        if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        return tl::unexpected(EngineError::read(data.error()));
    }
    // The reader checks the CRC-16 and the size when the data ends: a mismatch is a read failure.
    auto copied = sink.write_file(entry, path, **data, FileWrite{{entry.mtime, entry.mode}, std::nullopt, {}});
    if (!copied) return tl::unexpected(copied.error());
    return {};
}

}  // namespace

Result<void> extract_lha(const ExtractRequest& in, EntrySink& sink) {
    auto reader = open_lha(in.source, in.progress);
    if (!reader) return tl::unexpected(reader.error());
    const auto last = sink.last_selected_index();
    for (const ArchiveEntry& entry : in.entries) {
        if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        // Nothing after the last selected entry is needed: with a last index of 7, the walk ends
        // at entry 8 without reading its data.
        if (last && entry.index > *last) break;
        if (const auto path = destination_path(sink, entry)) {
            if (auto outcome = extract_one(in, sink, *reader, entry, *path); !outcome)
                if (auto recorded = sink.entry_failed(entry.path, outcome.error()); !recorded) return recorded;
        }
        // Entries and headers are paired only by position, so the reader moves on once per entry,
        // including those skipped or failed; otherwise later entries would get the wrong data.
        auto more = reader->next_header();
        if (!more) {
            if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
            // A bad later header ends the walk with an archive-wide issue, not an error.
            sink.add_issue("", "corrupt", more.error().text());
            return {};
        }
        if (!*more) break;
    }
    return {};
}

}  // namespace ravelbox
