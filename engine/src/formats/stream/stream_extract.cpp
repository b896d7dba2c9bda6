// A single compressed file: one entry, the decoded stream.
#include "decoders/filter_stage.h"
#include "extract_entries.h"
#include "plan.h"
#include "writer.h"

namespace ravelbox {

Result<void> extract_stream(const ExtractInput& in) {
    if (in.entries.empty() || !in.compression) return {};
    const ArchiveEntry& entry = in.entries.front();
    const auto path = entry_destination(in.ctx, entry);
    if (!path) return {};
    auto source = open_source(in.source);
    if (!source) return tl::unexpected(EngineError::io(source.error()));
    // The compressed bytes read are the job's progress; the writer does not count.
    auto decoder = open_filter_stage(std::move(*source), in.compression, {&in.progress, true, true});
    if (!decoder) return tl::unexpected(corrupt_or_cancelled(in.progress, decoder.error()));
    // The archive holds nothing else: any failure ends the job.
    auto copied = copy_entry(in.ctx, entry, *path, **decoder, std::nullopt);
    if (!copied) {
        if (copied.error().kind() == EngineError::Kind::Read && in.progress.cancelled())
            return tl::unexpected(EngineError::cancelled());
        return tl::unexpected(copied.error());
    }
    return {};
}

}  // namespace ravelbox
