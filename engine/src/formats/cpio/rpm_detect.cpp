#include "formats/cpio/rpm_detect.h"

#include <array>

#include "common/bytes.h"
#include "formats/cpio/cpio_detect.h"
#include "formats/single/single_detect.h"

namespace ravelbox {

using namespace std::string_view_literals;

namespace {

constexpr std::uint64_t kRpmLeadSize = 96;

}  // namespace

std::optional<Detected> rpm_payload(const ArchiveSource& source, ByteSource& stream) {
    // The signature header and the main header share one layout: a 16-byte intro (magic, version,
    // reserved, entry count, data size), 16 bytes per index entry, then the data. The signature
    // header is padded to a multiple of 8; the main header is not.
    auto read_intro = [&stream](std::uint64_t at) -> std::optional<std::uint64_t> {
        std::array<std::byte, 16> intro{};
        if (!stream.seek_to(at) || !stream.read_exact(intro)) return std::nullopt;
        if (!starts_with_bytes(intro, "\x8E\xAD\xE8")) return std::nullopt;
        // At most 16 * 2^32 + 2^32 + 16: no overflow from the 32-bit fields.
        return 16 + 16 * std::uint64_t{load_be32(intro.data() + 8)} + load_be32(intro.data() + 12);
    };
    const auto signature_len = read_intro(kRpmLeadSize);
    if (!signature_len) return std::nullopt;
    const std::uint64_t main_start = (kRpmLeadSize + *signature_len + 7) / 8 * 8;
    const auto main_len = read_intro(main_start);
    if (!main_len) return std::nullopt;
    const std::uint64_t payload_start = main_start + *main_len;

    ArchiveSource payload = source;
    const auto absolute = checked_add(source.offset, payload_start);
    if (!absolute) return std::nullopt;
    payload.offset = *absolute;
    std::array<std::byte, 8> lead{};
    std::size_t m = 0;
    {
        auto opened = open_source(payload);
        if (!opened) return std::nullopt;
        auto got = (*opened)->read_up_to(lead);
        if (!got) return std::nullopt;
        m = *got;
    }
    if (m < 2) return std::nullopt;

    // The stream signatures, and beside them the legacy .lzma header, which counts only here.
    const auto head = std::span<const std::byte>(lead).first(m);
    auto compression = compression_by_magic(head);
    if (!compression && starts_with_bytes(head, std::string_view("\x5D\x00\x00", 3))) compression = StreamCompression::Lzma;
    if (!compression) {
        if (is_cpio_magic(head)) return Detected{ArchiveFormat::Rpm, std::nullopt, payload.offset};
        return std::nullopt;
    }

    if (peek_compressed(payload, *compression) != ArchiveFormat::Cpio) return std::nullopt;
    return Detected{ArchiveFormat::Rpm, compression, payload.offset};
}

namespace detect_check {

Answer rpm_package(const DetectInput& in) {
    if (!starts_with_bytes(in.header, "\xED\xAB\xEE\xDB")) return std::nullopt;
    // An RPM package without a cpio payload is nothing this engine can read.
    if (auto payload = rpm_payload(in.source, in.stream)) return Result<Detected>(*payload);
    return Result<Detected>(tl::unexpected(EngineError::not_archive()));
}

}  // namespace detect_check
}  // namespace ravelbox
