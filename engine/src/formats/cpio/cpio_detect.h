// Detection of cpio: the magic of its first header.
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {

bool is_cpio_magic(std::span<const std::byte> data);

namespace detect_check {
Answer cpio_magic(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
