// A single compressed file: one entry, the decoded stream.
#include "formats/single/single_extract.h"

#include "streams/filter_stage.h"
#include "common/source_reader.h"
#include "common/source.h"

namespace ravelbox {

Result<void> extract_stream(const ExtractRequest& in, EntrySink& sink) {
    if (in.entries.empty() || !in.compression) return {};
    const ArchiveEntry& entry = in.entries.front();
    const auto path = destination_path(sink, entry);
    if (!path) return {};
    auto source = open_source(in.source);
    if (!source) return tl::unexpected(EngineError::io(source.error()));
    // The compressed bytes read are the job's progress; the writer does not count.
    auto decoder = open_filter_stage(std::move(*source), in.compression, {&in.progress, true, true});
    if (!decoder) return tl::unexpected(corrupt_or_cancelled(in.progress, decoder.error()));
    // The archive holds nothing else: any failure ends the job.
    auto copied = sink.write_file(entry, *path, **decoder, FileWrite{{entry.mtime, entry.mode}, std::nullopt, {}});
    if (!copied) {
        if (copied.error().kind() == EngineError::Kind::Read && in.progress.cancelled())
            return tl::unexpected(EngineError::cancelled());
        return tl::unexpected(copied.error());
    }
    return {};
}

}  // namespace ravelbox
