// The RAR 2.0 decoder (header unpack versions 20 and 26): LZ matches over a window with Huffman
// codes sent as changes to the previous code lengths, four repeated distances, and a multimedia
// mode of up to four predicted channels. Codes, distances and predictors go on across the files
// of a solid archive.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/rar/rar_unpack.h"

namespace ravelbox::rar {

// An unpacker of RAR 2.0 data whose window holds at least `window` bytes (see make_unpacker).
IoResult<std::unique_ptr<Unpacker>> make_rar20_unpacker(std::uint64_t window);

}  // namespace ravelbox::rar
