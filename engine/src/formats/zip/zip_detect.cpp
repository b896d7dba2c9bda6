#include "formats/zip/zip_detect.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bytes.h"

namespace ravelbox {

using namespace std::string_view_literals;

namespace {

// The ZIP end record (22 bytes) plus the longest comment it can carry.
constexpr std::uint64_t kZipEndWindow = 22 + 65535;

}  // namespace

bool find_zip_end(ByteSource& stream, std::uint64_t size) {
    if (size < 22) return false;
    const std::uint64_t w64 = std::min(size, kZipEndWindow);
    const auto w = static_cast<std::size_t>(w64);
    const std::uint64_t window_start = size - w64;
    std::vector<std::byte> tail(w);
    if (!stream.seek_to(window_start) || !stream.read_exact(tail)) return false;

    // The directory is found from the end record's own position and the directory's size, not
    // from the stored offset, so an archive behind other data (a stub, a script) is still found.
    for (std::size_t p = w - 22 + 1; p-- > 0;) {
        const std::byte* rec = tail.data() + p;
        if (!starts_with_bytes(std::span<const std::byte>(rec, 4), "PK\x05\x06")) continue;
        if (p + 22 + load_le16(rec + 20) > w) continue;
        const std::uint64_t directory_size = load_le32(rec + 12);
        const std::uint64_t end_at = window_start + p;
        if (end_at < directory_size) continue;
        const std::uint64_t directory_at = end_at - directory_size;
        std::array<std::byte, 4> sig{};
        if (directory_at >= window_start && directory_at - window_start + 4 <= w) {
            // Already read: no need to go back to the file.
            std::memcpy(sig.data(), tail.data() + (directory_at - window_start), 4);
        } else if (!stream.seek_to(directory_at) || !stream.read_exact(sig)) {
            continue;
        }
        if (starts_with_bytes(sig, "PK\x01\x02")) return true;
    }
    return false;
}

namespace detect_check {

Answer zip_signature(const DetectInput& in) {
    const auto h = in.header;
    if (starts_with_bytes(h, "PK\x03\x04"sv) || starts_with_bytes(h, "PK\x05\x06"sv) ||
        starts_with_bytes(h, "PK\x07\x08"sv))
        return found(ArchiveFormat::Zip);
    return std::nullopt;
}

Answer zip_end(const DetectInput& in) {
    // The stream is shifted by the source's offset; its length is what lies beyond that offset.
    const std::uint64_t size = in.source.size > in.source.offset ? in.source.size - in.source.offset : 0;
    if (find_zip_end(in.stream, size)) return found(ArchiveFormat::Zip);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
