// The decoder of RAR 2.9/3.x compression (header unpack versions 29 and 36). The stream switches
// between two kinds of block: LZ with Huffman tables (literals, matches with repeated and short
// distances, a separate code for the low four bits of long distances) and PPMd variant H, whose
// escape byte introduces commands (back to LZ, a match, a filter, the end of the file). Filters
// are the standard programs of rar29_filters.h. Tables, model and filters carry over from one
// solid file to the next.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/rar/rar_unpack.h"

namespace ravelbox::rar {

// A decoder whose window holds at least `window` bytes (see make_unpacker).
IoResult<std::unique_ptr<Unpacker>> make_rar29_unpacker(std::uint64_t window);

}  // namespace ravelbox::rar
