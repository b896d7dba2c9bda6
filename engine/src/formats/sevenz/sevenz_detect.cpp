#include "formats/sevenz/sevenz_detect.h"

#include <zlib.h>

#include "common/bytes.h"

namespace ravelbox {

using namespace std::string_view_literals;

bool is_sevenz_start(std::span<const std::byte> at) {
    if (at.size() < 32 || !starts_with_bytes(at, "7z\xBC\xAF\x27\x1C"sv)) return false;
    const auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(at.data() + 12), 20);
    return static_cast<std::uint32_t>(crc) == load_le32(at.data() + 8);
}

namespace detect_check {

Answer sevenz_signature(const DetectInput& in) {
    if (starts_with_bytes(in.header, "7z\xBC\xAF\x27\x1C"sv)) return found(ArchiveFormat::SevenZ);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
