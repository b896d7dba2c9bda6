#include "codecs/rar/rar_unpack.h"

namespace ravelbox::rar {

std::optional<UnpackVersion> unpack_version(unsigned header_version) {
    switch (header_version) {
        case 15: return UnpackVersion::V15;
        case 20:
        case 26: return UnpackVersion::V20;
        case 29:
        case 36: return UnpackVersion::V29;
        case 50:
        case 70: return UnpackVersion::V50;
        default: return std::nullopt;
    }
}

}  // namespace ravelbox::rar
