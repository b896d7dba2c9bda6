// CRC-32 as gzip, ZIP and 7z use it (reflected, polynomial 0xEDB88320), through ISA-L's folding
// implementation, which runs about three times as fast as zlib's on this hardware class.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ravelbox {

// The CRC of the bytes seen so far extended by `data`; start from 0.
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> data);

}  // namespace ravelbox
