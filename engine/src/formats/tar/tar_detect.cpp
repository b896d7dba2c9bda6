#include "formats/tar/tar_detect.h"

#include <algorithm>

#include "formats/tar/tar_fields.h"

namespace ravelbox {

using namespace std::string_view_literals;

namespace {

// Detection looks at this many leading bytes; a tar header is exactly this long.
constexpr std::size_t kHeaderSize = 512;

}  // namespace

bool looks_like_tar(std::span<const std::byte> header) {
    if (header.size() < kHeaderSize) return false;
    if (starts_with_bytes(header.subspan(257), "ustar")) return true;
    if (std::all_of(header.begin(), header.begin() + 100, [](std::byte b) { return b == std::byte{0}; }))
        return false;
    // The tar reader's own test, so that what is detected as tar is what the reader reads: old
    // writers put spaces before the checksum's digits, and some summed the bytes as signed.
    return tar::checksum_matches(header.first<kHeaderSize>());
}

namespace detect_check {

Answer tar_header(const DetectInput& in) {
    if (looks_like_tar(in.header)) return found(ArchiveFormat::Tar);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
