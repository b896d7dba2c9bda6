// zstd: frames one after another.
#pragma once

#include <memory>

#include "common/reader.h"

namespace ravelbox {

IoResult<std::unique_ptr<Reader>> open_zstd_decoder(std::unique_ptr<Reader> source);

}  // namespace ravelbox
