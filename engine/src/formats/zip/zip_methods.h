// The compression methods of ZIP entries, each a decoder over the entry's (decrypted) bytes.
#pragma once

#include <cstdint>
#include <memory>

#include "common/reader.h"

namespace ravelbox {

bool zip_method_supported(std::uint16_t method);

// The decoder of `method` over `packed`. `unpacked_size` is the size the directory records (the
// ZIP form of LZMA may omit its end marker, so the decoder stops there). Damaged data fails a
// read with InvalidData.
IoResult<std::unique_ptr<Reader>> open_zip_method(std::uint16_t method, std::unique_ptr<Reader> packed,
                                                  std::uint64_t unpacked_size);

}  // namespace ravelbox
