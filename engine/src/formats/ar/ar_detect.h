// Detection of ar: its signature at the start.
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {
namespace detect_check {
Answer ar_signature(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
