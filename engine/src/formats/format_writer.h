// The branches of encode_archive, one per kind of target. Each writes the complete archive into
// `out` and leaves flushing and closing to encode_archive.
#pragma once

#include "compress/buffered_output.h"
#include "compress/encode_input.h"

namespace ravelbox {

tl::expected<void, EngineError> encode_zip(EncodeInput& input, BufferedOutput& out);
tl::expected<void, EngineError> encode_sevenz(EncodeInput& input, BufferedOutput& out);
// The six compressed tar targets.
tl::expected<void, EngineError> encode_tar(EncodeInput& input, BufferedOutput& out);
// The six single compressed files.
tl::expected<void, EngineError> encode_single(EncodeInput& input, BufferedOutput& out);

}  // namespace ravelbox
