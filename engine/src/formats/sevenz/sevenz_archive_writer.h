// The 7z row's writer: the job's items in one solid block (LZMA2, or stored at the "store" level),
// optionally encrypted with the header's names.
#pragma once

#include "formats/format_writer.h"

namespace ravelbox {

extern const FormatWriter kSevenzFormatWriter;

}  // namespace ravelbox
