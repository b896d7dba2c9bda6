#include "formats/ar/ar_detect.h"


namespace ravelbox {

using namespace std::string_view_literals;

namespace detect_check {

Answer ar_signature(const DetectInput& in) {
    if (starts_with_bytes(in.header, "!<arch>\n")) return found(ArchiveFormat::Ar);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
