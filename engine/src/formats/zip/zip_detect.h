// Detection of ZIP: its signatures at the start, or its end record (data in front of it, a
// damaged start).
#pragma once

#include <cstdint>

#include "formats/detect_check.h"

namespace ravelbox {

// Whether an end record within the last 64 KiB points back at a central directory.
bool find_zip_end(ByteSource& stream, std::uint64_t size);

namespace detect_check {
Answer zip_signature(const DetectInput& in);
Answer zip_end(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
