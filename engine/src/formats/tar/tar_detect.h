// Detection of tar: the checksum (or the ustar magic) of the first header.
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {

bool looks_like_tar(std::span<const std::byte> header);

namespace detect_check {
Answer tar_header(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
