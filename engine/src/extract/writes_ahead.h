// The extraction's writing side by side for an extractor that reads in order: its file writer
// threads and its folders made ahead, behind the formats' WritesAhead.
#pragma once

#include <memory>
#include <span>

#include "formats/entry_sink.h"

namespace ravelbox {

// Nothing when the process has a single processor: then the extractor writes every file itself.
std::unique_ptr<WritesAhead> make_writes_ahead(EntrySink& sink, std::span<const ArchiveEntry> entries);

}  // namespace ravelbox
