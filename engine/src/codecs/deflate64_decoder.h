// Deflate64: deflate with a 64 KiB window, length code 285 carrying 16 extra bits (base 3), and
// distance codes 30 and 31 carrying 14 extra bits. The same decoder reads plain deflate, which
// the tests use to check it against zlib.
#pragma once

#include <cstdint>
#include <memory>

#include "common/reader.h"

namespace ravelbox {

enum class DeflateVariant : std::uint8_t { Deflate, Deflate64 };

// Reads the decompressed bytes of the raw (headerless) stream read from `compressed`; ends after
// the final block. Damaged input fails with InvalidData, input that ends too soon likewise.
std::unique_ptr<Reader> make_deflate64_decoder(std::unique_ptr<Reader> compressed,
                                               DeflateVariant variant = DeflateVariant::Deflate64);

}  // namespace ravelbox
