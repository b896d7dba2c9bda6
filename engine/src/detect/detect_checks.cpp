/*
 * Tells which archive format an input holds, one check per format or family. Each check takes a
 * DetectInput and gives an Answer with three outcomes: nullopt when it does not match, a Detected
 * when it does, or an error that settles the matter. The signature checks compare bytes of the
 * header already in memory, while the RPM, compressed-stream, ISO, self-extractor and ZIP-end
 * checks hand the source or its stream to the helpers of detect_rules.h. The checks keep no state
 * of their own between calls.
 */
#include "detect/detect_checks.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "ravelbox/detect.h"
#include "detect/detect_rules.h"

namespace ravelbox {

using namespace std::string_view_literals;

// The length test comes first so that memcmp never reads past short data. A prefix holding a zero
// byte must be passed as an sv literal, since a plain literal would be cut at that zero.
bool starts_with_bytes(std::span<const std::byte> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

bool is_cpio_magic(std::span<const std::byte> data) {
    return starts_with_bytes(data, "070701") || starts_with_bytes(data, "070702") ||
           starts_with_bytes(data, "070707");
}

bool is_sevenz_start(std::span<const std::byte> at) {
    // 32 bytes cover both reads below: the stored CRC at 8 to 11 and the 20 bytes it covers at 12
    // to 31.
    if (at.size() < 32 || !starts_with_bytes(at, "7z\xBC\xAF\x27\x1C"sv)) return false;
    const auto crc = ::crc32(0L, reinterpret_cast<const Bytef*>(at.data() + 12), 20);
    return static_cast<std::uint32_t>(crc) == load_le32(at.data() + 8);
}

bool is_rar_start(std::span<const std::byte> at) {
    return starts_with_bytes(at, "Rar!\x1A\x07\x00"sv) || starts_with_bytes(at, "Rar!\x1A\x07\x01\x00"sv);
}

namespace detect_check {
namespace {

Answer found(ArchiveFormat format) { return Result<Detected>(Detected{format, std::nullopt, 0}); }

std::string_view last_extension(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// The extension that names a stream's compression. A volume of a numbered set ("x.tar.br.001")
// is named by the one before its number, as the whole set is.
std::string_view extension_of(std::string_view name, bool volume_set) {
    const std::string_view last = last_extension(name);
    // A name without a dot comes back whole from last_extension, so the size comparison also
    // proves there is a dot to cut off. The empty test is needed because all_of is true for no
    // characters.
    const bool number = volume_set && !last.empty() && last.size() < name.size() &&
                        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
    // For "x.tar.br.001" the last part is "001", the cut leaves 12 - 3 - 1 = 8 characters,
    // "x.tar.br", and the result is "br".
    return number ? last_extension(name.substr(0, name.size() - last.size() - 1)) : last;
}

}  // namespace

Answer zip_signature(const DetectInput& in) {
    const auto h = in.header;
    if (starts_with_bytes(h, "PK\x03\x04"sv) || starts_with_bytes(h, "PK\x05\x06"sv) ||
        starts_with_bytes(h, "PK\x07\x08"sv))
        return found(ArchiveFormat::Zip);
    return std::nullopt;
}

Answer sevenz_signature(const DetectInput& in) {
    if (starts_with_bytes(in.header, "7z\xBC\xAF\x27\x1C"sv)) return found(ArchiveFormat::SevenZ);
    return std::nullopt;
}

Answer rar_signature(const DetectInput& in) {
    // This prefix stops before the bytes in which the two signatures of is_rar_start differ, so it
    // matches both.
    if (starts_with_bytes(in.header, "Rar!\x1A\x07"sv)) return found(ArchiveFormat::Rar);
    return std::nullopt;
}

Answer cab_signature(const DetectInput& in) {
    if (starts_with_bytes(in.header, "MSCF")) return found(ArchiveFormat::Cab);
    return std::nullopt;
}

Answer lha_header(const DetectInput& in) {
    // "-lh5-", "-lzs-" and so on at offset 2; the method letter at 5 varies.
    const auto h = in.header;
    if (h.size() >= 8 && h[2] == std::byte{'-'} && h[3] == std::byte{'l'} &&
        (h[4] == std::byte{'z'} || h[4] == std::byte{'h'}) && h[6] == std::byte{'-'})
        return found(ArchiveFormat::Lha);
    return std::nullopt;
}

Answer ar_signature(const DetectInput& in) {
    if (starts_with_bytes(in.header, "!<arch>\n")) return found(ArchiveFormat::Ar);
    return std::nullopt;
}

Answer cpio_magic(const DetectInput& in) {
    if (is_cpio_magic(in.header)) return found(ArchiveFormat::Cpio);
    return std::nullopt;
}

Answer rpm_package(const DetectInput& in) {
    if (!starts_with_bytes(in.header, "\xED\xAB\xEE\xDB")) return std::nullopt;
    // An RPM package without a cpio payload is nothing this engine can read.
    if (auto payload = rpm_payload(in.source, in.stream)) return Result<Detected>(*payload);
    // An error inside the Answer, not nullopt, which would only say that this check did not match.
    return Result<Detected>(tl::unexpected(EngineError::not_archive()));
}

Answer tar_header(const DetectInput& in) {
    if (looks_like_tar(in.header)) return found(ArchiveFormat::Tar);
    return std::nullopt;
}

Answer compressed_stream(const DetectInput& in) {
    const std::string_view extension = extension_of(in.lowercase_name, in.source.volumes.size() > 1);
    const auto compression = compression_by_extension(compression_by_magic(in.header), extension);
    if (!compression) return std::nullopt;
    // The format comes from the peek at the decompressed start, and the compression is kept beside
    // it.
    return Result<Detected>(Detected{peek_compressed(in.source, *compression), compression, 0});
}

Answer iso_descriptor(const DetectInput& in) {
    if (is_iso_image(in.stream)) return found(ArchiveFormat::Iso);
    return std::nullopt;
}

Answer self_extractor(const DetectInput& in) {
    // 64 bytes are needed because the four-byte PE header offset is read at 60 to 63.
    if (in.header.size() < 64 || !starts_with_bytes(in.header, "MZ")) return std::nullopt;
    auto sfx = scan_self_extractor(in.stream, load_le32(in.header.data() + 60), in.header.size());
    if (!sfx) return std::nullopt;
    // An offset found on a shifted stream is reported in the source's concatenated bytes; a
    // format whose reader is given the whole file keeps 0.
    std::uint64_t offset = sfx->second;
    // With a source offset of 512, a find at 4096 is reported as 4608. A sum that overflows
    // becomes UINT64_MAX instead of wrapping to a small, plausible offset.
    if (format_row(sfx->first).embedded->offset == EmbeddedOffset::AtSignature)
        offset = checked_add(offset, in.source.offset).value_or(UINT64_MAX);
    return Result<Detected>(Detected{sfx->first, std::nullopt, offset});
}

Answer zip_end(const DetectInput& in) {
    // The stream is shifted by the source's offset; its length is what lies beyond that offset.
    const std::uint64_t size = in.source.size > in.source.offset ? in.source.size - in.source.offset : 0;
    if (find_zip_end(in.stream, size)) return found(ArchiveFormat::Zip);
    return std::nullopt;
}

}  // namespace detect_check
}  // namespace ravelbox
