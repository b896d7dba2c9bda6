// LZ4 frames: every frame of the file, one after another, as one output.
#pragma once

#include <memory>

#include "common/reader.h"

namespace ravelbox {

IoResult<std::unique_ptr<Reader>> open_lz4_decoder(std::unique_ptr<Reader> source);

}  // namespace ravelbox
