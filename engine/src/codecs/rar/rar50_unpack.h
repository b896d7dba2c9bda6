// The RAR 5.0 decoder: LZ matches over a window with Huffman-coded symbols in blocks, four
// repeated distances, and filters queued over runs of the output. Format 70 is the same with
// 80 distance slots instead of 64, for dictionaries past 4 GiB.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/rar/rar_unpack.h"

namespace ravelbox::rar {

enum class Rar50Format : std::uint8_t {
    V50,  // a 5.x file header's compression version 0
    V70,  // version 1: the larger distance alphabet
};

// An unpacker of RAR 5.0 data whose window holds at least `window` bytes (see make_unpacker).
IoResult<std::unique_ptr<Unpacker>> make_rar50_unpacker(std::uint64_t window, Rar50Format format = Rar50Format::V50);

}  // namespace ravelbox::rar
