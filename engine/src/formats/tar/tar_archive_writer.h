// The tar row's writer: the tar stream of all items through the stream coder of the job's target
// (the six compressed tar targets).
#pragma once

#include "common/writer.h"
#include "formats/format_writer.h"
#include "formats/write_input.h"

namespace ravelbox {

extern const FormatWriter kTarFormatWriter;

// The tar stream of all items, written into any sink (a stream coder, or a plain file in tests).
Result<void> write_tar_stream(WriteInput& input, Writer& sink);

}  // namespace ravelbox
