/*
 * Recognises an ISO image by six bytes that lie far beyond the header bytes a check is given, so
 * it moves the shared stream.
 */
#include "formats/iso/iso_detect.h"

#include <array>

namespace ravelbox {

using namespace std::string_view_literals;

namespace {

constexpr std::uint64_t kIsoDescriptorOffset = 32768;

}  // namespace

bool is_iso_image(ByteSource& stream) {
    std::array<std::byte, 6> descriptor{};
    // A file shorter than 32774 bytes (32768 + 6) ends here as no ISO image, not as a failure.
    if (!stream.seek_to(kIsoDescriptorOffset) || !stream.read_exact(descriptor)) return false;
    // The literal is split because the hex escape would otherwise swallow the C, D and digits
    // after it.
    return starts_with_bytes(descriptor, "\x01" "CD001");
}

namespace detect_check {

Answer iso_descriptor(const DetectInput& in) {
    if (is_iso_image(in.stream)) return found(ArchiveFormat::Iso);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
