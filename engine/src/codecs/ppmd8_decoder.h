// PPMd variant I revision 1 decoding, as ZIP stores it (method 98).
#pragma once

#include <cstdint>
#include <memory>

#include "common/reader.h"

namespace ravelbox {

// Reads the decompressed bytes of a ZIP method-98 entry from `packed`: the two-byte parameter
// header (model order - 1 in bits 0-3, memory in MiB - 1 in bits 4-11, restoration method in bits
// 12-15) is read and checked here, before any memory is taken. Decoding stops after
// `unpacked_size` bytes. A bad header fails here with InvalidData (the freezing restoration method
// too, which ZIP does not allow); packed data that ends early or does not decode fails a read with
// InvalidData.
IoResult<std::unique_ptr<Reader>> make_ppmd8_zip_decoder(std::unique_ptr<Reader> packed, std::uint64_t unpacked_size);

}  // namespace ravelbox
