// bzip2: concatenated streams read as one.
#pragma once

#include <memory>

#include "reader.h"

namespace ravelbox {

IoResult<std::unique_ptr<Reader>> open_bzip2_decoder(std::unique_ptr<Reader> source);

}  // namespace ravelbox
