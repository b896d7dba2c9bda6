// Extracting or testing a RAR archive: header by header through the RAR layer, in step with the
// listing, each written file's data read from the layer into the entry sink. The files of a
// non-solid archive are decoded on several workers (rar_parallel_extract.h) when the process may
// use more than one processor.
#pragma once

#include "formats/entry_sink.h"
#include "formats/format_calls.h"

namespace ravelbox {

Result<void> extract_rar(const ExtractRequest& request, EntrySink& sink);

}  // namespace ravelbox
