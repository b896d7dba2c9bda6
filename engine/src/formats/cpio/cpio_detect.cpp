/*
 * Compares the leading bytes with the three ASCII cpio magics; the same test serves the format
 * check here and the payload check for RPM packages.
 */
#include "formats/cpio/cpio_detect.h"


namespace ravelbox {

using namespace std::string_view_literals;

bool is_cpio_magic(std::span<const std::byte> data) {
    return starts_with_bytes(data, "070701") || starts_with_bytes(data, "070702") ||
           starts_with_bytes(data, "070707");
}

namespace detect_check {

Answer cpio_magic(const DetectInput& in) {
    if (is_cpio_magic(in.header)) return found(ArchiveFormat::Cpio);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
