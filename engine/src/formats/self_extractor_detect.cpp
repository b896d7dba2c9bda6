#include "formats/self_extractor_detect.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/bytes.h"

namespace ravelbox {

using namespace std::string_view_literals;

namespace {

// How much of a self-extractor's overlay is searched for an archive signature.
constexpr std::size_t kOverlayScan = 1024 * 1024;
// The PE section table is read only this far, whatever count the file header declares.
constexpr std::uint32_t kMaxSections = 96;

}  // namespace

std::optional<std::pair<ArchiveFormat, std::uint64_t>> scan_self_extractor(ByteSource& stream,
                                                                          std::uint32_t pe_offset,
                                                                          std::size_t header_len) {
    if (header_len < 64) return std::nullopt;
    std::array<std::byte, 24> file_header{};
    if (!stream.seek_to(pe_offset) || !stream.read_exact(file_header)) return std::nullopt;
    if (!starts_with_bytes(file_header, std::string_view("PE\0\0", 4))) return std::nullopt;
    const std::uint32_t sections = std::min<std::uint32_t>(load_le16(file_header.data() + 6), kMaxSections);
    const std::uint64_t table = std::uint64_t{pe_offset} + 24 + load_le16(file_header.data() + 20);

    // The overlay (where an installer keeps its payload) starts where the last section's raw
    // data ends. Both fields are 32-bit, so their sum cannot overflow 64 bits.
    std::uint64_t overlay = 0;
    if (sections > 0 && !stream.seek_to(table)) return std::nullopt;
    for (std::uint32_t i = 0; i < sections; ++i) {
        std::array<std::byte, 40> section{};
        if (!stream.read_exact(section)) return std::nullopt;
        overlay = std::max(overlay, std::uint64_t{load_le32(section.data() + 20)} + load_le32(section.data() + 16));
    }

    if (!stream.seek_to(overlay)) return std::nullopt;
    std::vector<std::byte> data(kOverlayScan);
    auto got = stream.read_up_to(data);
    if (!got) return std::nullopt;
    const auto scanned = std::span<const std::byte>(data).first(*got);
    for (std::size_t i = 0; i + 6 <= scanned.size(); ++i) {
        const auto at = scanned.subspan(i);
        for (const FormatRow& row : format_rows()) {
            if (!row.embedded || !row.embedded->starts_here(at)) continue;
            // A reader that finds the archive inside the executable on its own is given all of it.
            const bool whole = row.embedded->offset == EmbeddedOffset::WholeFile;
            return std::pair{row.format, whole ? std::uint64_t{0} : overlay + i};
        }
    }
    return std::nullopt;
}

namespace detect_check {

Answer self_extractor(const DetectInput& in) {
    if (in.header.size() < 64 || !starts_with_bytes(in.header, "MZ")) return std::nullopt;
    auto sfx = scan_self_extractor(in.stream, load_le32(in.header.data() + 60), in.header.size());
    if (!sfx) return std::nullopt;
    // An offset found on a shifted stream is reported in the source's concatenated bytes; a
    // format whose reader is given the whole file keeps 0.
    std::uint64_t offset = sfx->second;
    if (format_row(sfx->first).embedded->offset == EmbeddedOffset::AtSignature)
        offset = checked_add(offset, in.source.offset).value_or(UINT64_MAX);
    return Result<Detected>(Detected{sfx->first, std::nullopt, offset});
}

}  // namespace detect_check
}  // namespace ravelbox
