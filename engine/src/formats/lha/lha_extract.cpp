// LHA: header by header, in step with the listing.
#include "extract_entries.h"
#include "formats/lha/lha_reader.h"
#include "plan.h"
#include "writer.h"

namespace ravelbox {

namespace {

Result<void> extract_one(const ExtractInput& in, LhaReader& reader, const ArchiveEntry& entry,
                         const std::filesystem::path& path) {
    switch (entry.kind) {
    case EntryKind::Dir: return make_dir_entry(in.ctx, path, FileAttrs{entry.mtime, entry.mode});
    case EntryKind::File: break;
    default: push_issue(in.ctx, entry.path, "unsupported", "special file"); return {};
    }
    if (!reader.has_decoder()) {
        push_issue(in.ctx, entry.path, "unsupported", "compression " + lossy_utf8(reader.header().method));
        return {};
    }
    auto data = reader.open_data();
    if (!data) {
        if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        return tl::unexpected(EngineError::read(data.error()));
    }
    // The reader checks the CRC-16 and the size when the data ends: a mismatch is a read failure.
    auto copied = copy_entry(in.ctx, entry, path, **data, std::nullopt);
    if (!copied) return tl::unexpected(copied.error());
    return {};
}

}  // namespace

Result<void> extract_lha(const ExtractInput& in) {
    auto reader = open_lha(in.source, in.progress);
    if (!reader) return tl::unexpected(reader.error());
    const auto last = last_selected_index(in.ctx.plan);
    for (const ArchiveEntry& entry : in.entries) {
        if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        if (last && entry.index > *last) break;
        if (const auto path = entry_destination(in.ctx, entry)) {
            if (auto outcome = extract_one(in, *reader, entry, *path); !outcome)
                if (auto recorded = record_failure(in.ctx, entry.path, outcome.error()); !recorded) return recorded;
        }
        auto more = reader->next_header();
        if (!more) {
            if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
            push_issue(in.ctx, "", "corrupt", more.error().text());
            return {};
        }
        if (!*more) break;
    }
    return {};
}

}  // namespace ravelbox
