// tar: header by header, in step with the listing.
#include "formats/tar/tar_extract.h"

#include "streams/filter_stage.h"
#include "streams/stream_cache.h"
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

// A small file's whole data, read ahead of its writing into `bytes`; the read failure, if any.
std::optional<IoError> read_whole(TarReader& tar, std::uint64_t size, FileData& bytes) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    std::optional<IoError> failure;
    while (got < bytes.size()) {
        auto n = tar.read_data(bytes.span().subspan(got));
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            failure = std::move(n.error());
            break;
        }
        if (*n == 0) break;
        got += *n;
    }
    bytes.resize(got);
    return failure;
}

Result<void> walk_entries(const ExtractRequest& in, EntrySink& sink, TarReader& tar, WritesAhead* writers) {
    const auto last = sink.last_selected_index();
    std::size_t next = 0;
    while (true) {
        auto header = tar.next();
        if (!header) {
            // The entries before the damage stay; the damage is one issue and the job goes on.
            EngineError err = corrupt_or_cancelled(in.progress, header.error());
            if (err.kind() == EngineError::Kind::Cancelled) return tl::unexpected(std::move(err));
            if (writers)
                if (auto drained = writers->drain(); !drained) return drained;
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
        if (writers && writers->folder_made(next - 1)) continue;
        auto path = destination_path(sink, entry);
        if (!path) continue;
        // What comes for a path waits for the files before it with the same path.
        if (writers)
            if (auto earlier = writers->wait_for(*path); !earlier) return earlier;
        const FileWrite how{{entry.mtime, entry.mode}, entry.size, {}};
        Result<void> outcome;
        if (entry.kind == EntryKind::File && writers && entry.size <= WritesAhead::kMaxFile) {
            FileData bytes = writers->buffer();
            auto failure = read_whole(tar, entry.size, bytes);
            if (!failure && bytes.size() == entry.size) {
                // Folders are made here, in the archive's order; only the files go to the threads.
                sink.prepare_folder(path->parent_path());
                if (auto handed = writers->submit(entry, std::move(*path), std::move(bytes), how.attrs); !handed)
                    return handed;
                continue;
            }
            // A read that failed is written here, so that the failure is the entry's as before.
            BufferReader replay(bytes.span(), std::move(failure));
            auto copied = sink.write_file(entry, *path, replay, how);
            if (!copied) outcome = tl::unexpected(copied.error());
        } else if (entry.kind == EntryKind::File) {
            if (writers) writers->wake();
            TarDataReader data(tar);
            auto copied = sink.write_file(entry, *path, data, how);
            if (!copied) outcome = tl::unexpected(copied.error());
        } else {
            outcome = make_non_file_entry(sink, entry, *path);
        }
        if (!outcome)
            if (auto recorded = sink.entry_failed(entry.path, outcome.error()); !recorded) return recorded;
    }
}

// Reads the entries in order. From a decoded stream, small files are written by a few threads of
// their own while the stream is read on, and folders are made ahead, since there the writing, not
// the reading, is what the extraction waits for.
Result<void> walk(const ExtractRequest& in, EntrySink& sink, TarReader& tar, bool overlap_writes) {
    if (!overlap_writes) return walk_entries(in, sink, tar, nullptr);
    const auto writers = sink.writes_ahead(in.entries);
    if (!writers) return walk_entries(in, sink, tar, nullptr);
    auto walked = walk_entries(in, sink, tar, writers.get());
    auto written = writers->drain();
    if (!walked) return walked;
    return written;
}

}  // namespace

Result<void> extract_tar(const ExtractRequest& in, EntrySink& sink) {
    auto source = open_source(in.source);
    if (!source) return tl::unexpected(EngineError::io(source.error()));
    if (!in.compression) {
        // Plain tar: the reader seeks over the data of entries that are not extracted.
        TarReader tar(**source);
        return walk(in, sink, tar, false);
    }
    // The decoded stream that the listing kept, when it did: no second decode.
    if (const auto* cache = dynamic_cast<const StreamCache*>(in.parsed)) {
        auto cached = cache->open(in.progress);
        if (!cached) return tl::unexpected(corrupt_or_cancelled(in.progress, cached.error()));
        TarReader tar(**cached);
        return walk(in, sink, tar, true);
    }
    // Decoding runs ahead on its own thread while the entries are written.
    auto decoder = open_filter_stage(std::move(*source), in.compression, {&in.progress, false, true});
    if (!decoder) return tl::unexpected(corrupt_or_cancelled(in.progress, decoder.error()));
    TarReader tar(**decoder);
    return walk(in, sink, tar, true);
}

}  // namespace ravelbox
