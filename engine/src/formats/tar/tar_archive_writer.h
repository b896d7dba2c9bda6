// The tar stream of all items, written into any sink (a stream coder, or a plain file in tests).
#pragma once

#include "common/writer.h"
#include "compress/encode_input.h"

namespace ravelbox {

Result<void> write_tar_stream(EncodeInput& input, Writer& sink);

}  // namespace ravelbox
