#include "formats/cab/cab_detect.h"


namespace ravelbox {

using namespace std::string_view_literals;

namespace detect_check {

Answer cab_signature(const DetectInput& in) {
    if (starts_with_bytes(in.header, "MSCF")) return found(ArchiveFormat::Cab);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
