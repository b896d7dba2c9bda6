// The RAR 1.5 decoder (header unpack version 15): LZ matches and literals chosen by flag bits,
// with every code adaptive: literals, distances and the flag bytes are ranked by how often they
// were seen, and fixed number codes pick ranks. Ranks, averages, distances and the window go on
// across the files of a solid archive.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/rar/rar_unpack.h"

namespace ravelbox::rar {

// An unpacker of RAR 1.5 data whose window holds at least `window` bytes (see make_unpacker).
IoResult<std::unique_ptr<Unpacker>> make_rar15_unpacker(std::uint64_t window);

}  // namespace ravelbox::rar
