// Detection of RAR: its signature at the start, or inside a self-extractor.
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {

bool is_rar_start(std::span<const std::byte> at);

namespace detect_check {
Answer rar_signature(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
