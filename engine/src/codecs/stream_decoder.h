// Stream decoders for the compressions around archives and single compressed files.
#pragma once

#include <memory>

#include "ravelbox/format.h"
#include "common/reader.h"

namespace ravelbox {

// Puts the decoder of `compression` on top of `source`, which it takes over. Every read the
// decoder makes of its input goes through `source` (a SourceReader in a job, so reads are
// cancellable and counted). Fails only when the decoder cannot be set up.
IoResult<std::unique_ptr<Reader>> open_decoder(StreamCompression compression, std::unique_ptr<Reader> source);

}  // namespace ravelbox
