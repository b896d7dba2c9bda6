/*
 * Extends a running CRC-32 through ISA-L; an empty span returns early, leaving the value
 * unchanged.
 */
#include "codecs/crc32.h"

#include <isa-l/crc.h>

namespace ravelbox {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> data) {
    if (data.empty()) return crc;
    return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(data.data()), data.size());
}

}  // namespace ravelbox
