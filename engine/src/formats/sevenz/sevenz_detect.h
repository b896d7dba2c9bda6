// Detection of 7z: its signature at the start, or inside a self-extractor.
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {

// The 7z signature header carries a CRC-32 of the 20 bytes after it; a stray signature in an
// executable's code rarely has a matching one.
bool is_sevenz_start(std::span<const std::byte> at);

namespace detect_check {
Answer sevenz_signature(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
