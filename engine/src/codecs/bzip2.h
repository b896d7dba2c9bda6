// bzip2 through libbz2: concatenated streams (as parallel compressors write them) read as one.
#pragma once

#include <memory>

#include "codecs/fault_wording.h"
#include "common/reader.h"

namespace ravelbox {

// Damaged data fails with InvalidInput ("bzip2: bz2 header missing", "bzip2: invalid data"), data
// cut short with UnexpectedEof "decompression not finished but EOF reached", unless `wording`
// says otherwise. Fails only when the decoder cannot be set up.
IoResult<std::unique_ptr<Reader>> open_bzip2_decoder(std::unique_ptr<Reader> source, FaultWording wording = {});

}  // namespace ravelbox
