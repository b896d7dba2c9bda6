// Detection of cab: its signature at the start.
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {
namespace detect_check {
Answer cab_signature(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
