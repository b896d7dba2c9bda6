#include "formats/rar/rar_detect.h"


namespace ravelbox {

using namespace std::string_view_literals;

bool is_rar_start(std::span<const std::byte> at) {
    return starts_with_bytes(at, "Rar!\x1A\x07\x00"sv) || starts_with_bytes(at, "Rar!\x1A\x07\x01\x00"sv);
}

namespace detect_check {

Answer rar_signature(const DetectInput& in) {
    if (starts_with_bytes(in.header, "Rar!\x1A\x07"sv)) return found(ArchiveFormat::Rar);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
