// Detection of ISO images: the primary volume descriptor.
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {

bool is_iso_image(ByteSource& stream);

namespace detect_check {
Answer iso_descriptor(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
