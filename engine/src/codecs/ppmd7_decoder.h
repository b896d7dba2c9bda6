// The decoder of PPMd variant H in the 7z flavour (7z method 03 04 01): the context model of
// ppmd7_model.h driven by 7z's range decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "common/reader.h"

namespace ravelbox {

// The most model memory a decoder may take: 2 GiB, or half the physical memory when that is less.
std::uint64_t ppmd7_memory_cap();

// Reads the `unpacked_size` bytes that `packed` encodes with model order `order` and `memory_size`
// bytes of model memory (the 7z coder properties: one byte of order, then the size as 32-bit
// little-endian). Properties out of range fail with InvalidData, a memory size past
// ppmd7_memory_cap() with Other, before anything is allocated. Packed data that ends early or
// leaves the range decoder in an impossible state fails with InvalidData.
IoResult<std::unique_ptr<Reader>> make_ppmd7_decoder(std::unique_ptr<Reader> packed, std::uint32_t order,
                                                     std::uint32_t memory_size, std::uint64_t unpacked_size);

}  // namespace ravelbox
