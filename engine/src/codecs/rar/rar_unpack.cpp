#include "codecs/rar/rar_unpack.h"

#include "codecs/rar/rar15_unpack.h"
#include "codecs/rar/rar20_unpack.h"
#include "codecs/rar/rar29_unpack.h"
#include "codecs/rar/rar50_unpack.h"

namespace ravelbox::rar {

std::optional<UnpackVersion> unpack_version(unsigned header_version) {
    switch (header_version) {
        case 15: return UnpackVersion::V15;
        case 20:
        case 26: return UnpackVersion::V20;
        case 29:
        case 36: return UnpackVersion::V29;
        case 50: return UnpackVersion::V50;
        case 70: return UnpackVersion::V70;
        default: return std::nullopt;
    }
}

IoResult<std::unique_ptr<Unpacker>> make_unpacker(UnpackVersion version, std::uint64_t window) {
    switch (version) {
        case UnpackVersion::V15: return make_rar15_unpacker(window);
        case UnpackVersion::V20: return make_rar20_unpacker(window);
        case UnpackVersion::V29: return make_rar29_unpacker(window);
        case UnpackVersion::V50: return make_rar50_unpacker(window, Rar50Format::V50);
        case UnpackVersion::V70: return make_rar50_unpacker(window, Rar50Format::V70);
    }
    return tl::unexpected(IoError::message(IoKind::InvalidInput, "RAR compression version"));
}

}  // namespace ravelbox::rar
