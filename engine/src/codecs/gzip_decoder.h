// gzip: every member of the file in turn, each checked against its CRC-32 and length.
#pragma once

#include <memory>

#include "common/reader.h"

namespace ravelbox {

// Parses the first member's header at once; a header failure is kept and given by the first read.
IoResult<std::unique_ptr<Reader>> open_gzip_decoder(std::unique_ptr<Reader> source);

}  // namespace ravelbox
