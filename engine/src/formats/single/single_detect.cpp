#include "formats/single/single_detect.h"

#include <algorithm>
#include <array>

#include "common/bytes.h"
#include "formats/cpio/cpio_detect.h"
#include "formats/tar/tar_detect.h"
#include "streams/filter_stage.h"

namespace ravelbox {

using namespace std::string_view_literals;

namespace {

// A tar header is this long: the decoded start is peeked this far.
constexpr std::size_t kHeaderSize = 512;

std::string_view last_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// The extension that names a stream's compression. A volume of a numbered set ("x.tar.br.001")
// is named by the one before its number, as the whole set is.
std::string_view extension_of(std::string_view name, bool volume_set) {
    const std::string_view last = last_extension(name);
    const bool number = volume_set && !last.empty() && last.size() < name.size() &&
                        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    return number ? last_extension(name.substr(0, name.size() - last.size() - 1)) : last;
}

// A skippable frame (magic 0x184D2A50 to 0x184D2A5F, a 32-bit little-endian length, then that
// many bytes) may come before the first frame of a zstd or lz4 file; writers keep an index or a
// note there. The frame after them tells the compression, so they are passed over, as far as the
// header bytes already read reach: a real frame that begins beyond them is not looked for (each
// skippable frame takes at least 8 bytes, so this also bounds how many are passed over).
std::optional<StreamCompression> compression_after_skippable_frames(std::span<const std::byte> header) {
    using namespace std::string_view_literals;
    std::size_t at = 0;
    while (header.size() - at >= 8 && starts_with_bytes(header.subspan(at + 1), "\x2A\x4D\x18"sv) &&
           (std::to_integer<unsigned>(header[at]) & 0xF0) == 0x50) {
        const std::uint64_t length = load_le32(header.data() + at + 4);
        if (length > header.size() - at - 8) return std::nullopt;
        at += 8 + static_cast<std::size_t>(length);
    }
    if (at == 0) return std::nullopt;
    const auto frame = header.subspan(at);
    if (starts_with_bytes(frame, "\x04\x22\x4D\x18"sv)) return StreamCompression::Lz4;
    if (starts_with_bytes(frame, "\x28\xB5\x2F\xFD"sv)) return StreamCompression::Zstd;
    return std::nullopt;
}

}  // namespace

std::optional<StreamCompression> compression_by_magic(std::span<const std::byte> header) {
    using namespace std::string_view_literals;
    const auto n = header.size();
    if (n < 2) return std::nullopt;
    if (starts_with_bytes(header, "\x1F\x8B"sv)) return StreamCompression::Gzip;
    if (n == 2) return std::nullopt;
    if (starts_with_bytes(header, "BZh")) return StreamCompression::Bzip2;
    if (starts_with_bytes(header, "\x04\x22\x4D\x18"sv)) return StreamCompression::Lz4;
    if (starts_with_bytes(header, "\x28\xB5\x2F\xFD"sv)) return StreamCompression::Zstd;
    if (starts_with_bytes(header, "\xFD" "7zXZ\x00"sv)) return StreamCompression::Xz;
    return compression_after_skippable_frames(header);
}

std::optional<StreamCompression> compression_by_extension(std::optional<StreamCompression> found,
                                                          std::string_view extension) {
    if (found) return found;
    if (extension == "br") return StreamCompression::Brotli;
    if (extension == "lzma" || extension == "tlz") return StreamCompression::Lzma;
    return std::nullopt;
}

ArchiveFormat peek_compressed(const ArchiveSource& source, StreamCompression compression) {
    auto stream = open_source(source);
    if (!stream) return ArchiveFormat::Stream;
    auto decoder = open_filter_stage(std::unique_ptr<Reader>(std::move(*stream)), compression, {});
    if (!decoder) return ArchiveFormat::Stream;
    std::array<std::byte, kHeaderSize> head{};
    auto n = (*decoder)->read_up_to(head);
    if (!n) return ArchiveFormat::Stream;
    const auto got = std::span<const std::byte>(head).first(*n);
    if (looks_like_tar(got)) return ArchiveFormat::Tar;
    if (is_cpio_magic(got)) return ArchiveFormat::Cpio;
    return ArchiveFormat::Stream;
}

namespace detect_check {

Answer compressed_stream(const DetectInput& in) {
    const std::string_view extension = extension_of(in.lowercase_name, in.source.volumes.size() > 1);
    const auto compression = compression_by_extension(compression_by_magic(in.header), extension);
    if (!compression) return std::nullopt;
    return Result<Detected>(Detected{peek_compressed(in.source, *compression), compression, 0});
}

}  // namespace detect_check
}  // namespace ravelbox
