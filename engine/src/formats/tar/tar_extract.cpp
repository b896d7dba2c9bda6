// tar: header by header, in step with the listing.
#include "formats/tar/tar_extract.h"

#include "codecs/filter_stage.h"
#include "formats/stream_cache.h"
#include "formats/tar/tar_listing.h"
#include "formats/tar/tar_reader.h"
#include "common/source_reader.h"
#include "common/source.h"

namespace ravelbox {

namespace {

// The current entry's data (sparse files expanded) as a stream.
class TarDataReader final : public Reader {
public:
    explicit TarDataReader(TarReader& tar) : tar_(tar) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override { return tar_.read_data(buf); }

private:
    TarReader& tar_;
};

Result<void> walk(const ExtractRequest& in, EntrySink& sink, TarReader& tar) {
    const auto last = sink.last_selected_index();
    std::size_t next = 0;
    while (true) {
        auto header = tar.next();
        if (!header) {
            // The entries before the damage stay; the damage is one issue and the job goes on.
            EngineError err = corrupt_or_cancelled(in.progress, header.error());
            if (err.kind() == EngineError::Kind::Cancelled) return tl::unexpected(std::move(err));
            sink.add_issue("", error_code(err), error_message(err));
            return {};
        }
        if (!*header || next >= in.entries.size()) return {};
        const ArchiveEntry& entry = in.entries[next++];
        if (last && entry.index > *last) return {};
        // The listing's entries are addressed by position: a header that does not match the one
        // listed there means the archive is no longer the one that was listed.
        if (tar_entry_kind(**header) != entry.kind || (entry.kind == EntryKind::File && (*header)->size != entry.size))
            return tl::unexpected(EngineError::corrupt("archive changed while it was open"));
        const auto path = sink.destination(entry);
        if (!path) continue;
        Result<void> outcome;
        if (entry.kind == EntryKind::File) {
            TarDataReader data(tar);
            auto copied = sink.write_file(entry, *path, data, FileWrite{{entry.mtime, entry.mode}, entry.size, {}});
            if (!copied) outcome = tl::unexpected(copied.error());
        } else {
            outcome = make_non_file_entry(sink, entry, *path);
        }
        if (!outcome)
            if (auto recorded = sink.entry_failed(entry.path, outcome.error()); !recorded) return recorded;
    }
}

}  // namespace

Result<void> extract_tar(const ExtractRequest& in, EntrySink& sink) {
    auto source = open_source(in.source);
    if (!source) return tl::unexpected(EngineError::io(source.error()));
    if (!in.compression) {
        // Plain tar: the reader seeks over the data of entries that are not extracted.
        TarReader tar(**source);
        return walk(in, sink, tar);
    }
    // The decoded stream that the listing kept, when it did: no second decode.
    if (const auto* cache = dynamic_cast<const StreamCache*>(in.parsed)) {
        auto cached = cache->open(in.progress);
        if (!cached) return tl::unexpected(corrupt_or_cancelled(in.progress, cached.error()));
        TarReader tar(**cached);
        return walk(in, sink, tar);
    }
    // Decoding runs ahead on its own thread while the entries are written.
    auto decoder = open_filter_stage(std::move(*source), in.compression, {&in.progress, false, true});
    if (!decoder) return tl::unexpected(corrupt_or_cancelled(in.progress, decoder.error()));
    TarReader tar(**decoder);
    return walk(in, sink, tar);
}

}  // namespace ravelbox
