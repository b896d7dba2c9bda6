// The ZIP arm of the extraction: folders made at once, files and links handed to worker threads
// that share one parsed central directory, each reading through a source of its own.
#pragma once

#include <cstddef>
#include <optional>

#include "formats/format_calls.h"

namespace ravelbox {

Result<void> extract_zip(const ExtractRequest& in, EntrySink& sink);

// Workers for `items` files and links: 1 below 4 items, else the processors the process may use
// (0 counts as 1; 2 when unknown), at most 8 and at most `items`.
std::size_t zip_worker_count(std::size_t items, std::optional<unsigned> processors);

}  // namespace ravelbox
