// brotli: one stream.
#pragma once

#include <memory>

#include "common/reader.h"

namespace ravelbox {

IoResult<std::unique_ptr<Reader>> open_brotli_decoder(std::unique_ptr<Reader> source);

}  // namespace ravelbox
