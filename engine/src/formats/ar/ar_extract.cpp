// ar: each member's data reached by seeking to it.
#include "formats/ar/ar_extract.h"

#include "formats/ar/ar_reader.h"
#include "common/source.h"

namespace ravelbox {

Result<void> extract_ar(const ExtractRequest& in, EntrySink& sink) {
    auto source = open_source(in.source);
    if (!source) return tl::unexpected(EngineError::io(source.error()));
    // The listing noted any damage already; the members before it are what there is to extract.
    auto archive = read_ar(**source, in.progress);
    if (!archive) return tl::unexpected(archive.error());
    const std::size_t count = std::min(archive->members.size(), in.entries.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        const ArchiveEntry& entry = in.entries[i];
        const auto path = destination_path(sink, entry);
        if (!path) continue;
        const ArMember& member = archive->members[i];
        auto data = open_ar_member(**source, member);
        if (!data) return tl::unexpected(EngineError::io(data.error()));
        auto copied = sink.write_file(entry, *path, **data, FileWrite{{entry.mtime, entry.mode}, member.data_size, {}});
        if (!copied)
            if (auto recorded = sink.entry_failed(entry.path, copied.error()); !recorded) return recorded;
    }
    // Members the listing has and this reading does not (the file changed, or broke off earlier
    // than when it was listed) are not passed over in silence.
    if (archive->members.size() < in.entries.size()) {
        const EngineError err = EngineError::corrupt(archive->damaged.value_or("archive changed while it was open"));
        sink.add_issue("", error_code(err), error_message(err));
    }
    return {};
}

}  // namespace ravelbox
