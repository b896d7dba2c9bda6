/*
 * Builds a chain of readers in which each owns the one below, so a read at the top pulls bytes up
 * from the source.
 */
#include "streams/filter_stage.h"

#include "codecs/stream_decoder.h"
#include "common/prefetch_reader.h"
#include "common/source_reader.h"

namespace ravelbox {

IoResult<std::unique_ptr<Reader>> open_filter_stage(std::unique_ptr<Reader> source,
                                                    std::optional<StreamCompression> compression,
                                                    const FilterStageOptions& options) {
    // Placed beneath the decoder, so `done` counts compressed bytes and a cancel reaches the
    // decoder as a failed read.
    if (options.progress) source = std::make_unique<SourceReader>(std::move(source), *options.progress, options.counting);
    if (!compression) return source;
    auto decoder = open_decoder(*compression, std::move(source));
    if (!decoder) return decoder;
    if (options.prefetch) return std::unique_ptr<Reader>(std::make_unique<PrefetchReader>(std::move(*decoder)));
    return decoder;
}

}  // namespace ravelbox
