// Detection of LHA: the method field of the first header.
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {
namespace detect_check {
Answer lha_header(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
