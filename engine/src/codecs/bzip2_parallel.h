// bzip2 decoded on several threads: the blocks of a stream are independent, so they are found in
// the compressed bits, decoded side by side and given back in order. The result is the same as
// the one-thread decoder's, concatenated streams included; every block's CRC and every stream's
// combined CRC is checked, and a block boundary that turns out false (the magic occurring by
// chance inside compressed data) is passed over, never trusted.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/fault_wording.h"
#include "common/reader.h"

namespace ravelbox {

// `workers` threads decode blocks (at least 2). Fails only when the decoder cannot be set up.
// `false_magics`, for tests: bit positions taken as block magics as well, as if the magic had
// occurred there by chance.
IoResult<std::unique_ptr<Reader>> open_parallel_bzip2_decoder(std::unique_ptr<Reader> source, unsigned workers,
                                                              FaultWording wording = {},
                                                              std::vector<std::uint64_t> false_magics = {});

}  // namespace ravelbox
