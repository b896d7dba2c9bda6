#include "ravelbox/detect.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include "common/bytes.h"
#include "codecs/filter_stage.h"
#include "detect/detect_checks.h"
#include "formats/tar/tar_fields.h"
#include "detect/detect_rules.h"
#include "common/source.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

// Detection looks at this many leading bytes; a tar header is exactly this long.
constexpr std::size_t kHeaderSize = 512;
// How much of a self-extractor's overlay is searched for an archive signature.
constexpr std::size_t kOverlayScan = 1024 * 1024;
// The PE section table is read only this far, whatever count the file header declares.
constexpr std::uint32_t kMaxSections = 96;
// The ZIP end record (22 bytes) plus the longest comment it can carry.
constexpr std::uint64_t kZipEndWindow = 22 + 65535;

constexpr std::uint64_t kRpmLeadSize = 96;
constexpr std::uint64_t kIsoDescriptorOffset = 32768;

// Every row's checks, in the order of their ranks.
const std::vector<const DetectCheck*>& checks_in_order() {
    static const std::vector<const DetectCheck*> ordered = [] {
        std::vector<const DetectCheck*> all;
        for (const FormatRow& row : format_rows())
            for (const DetectCheck& check : row.detection) all.push_back(&check);
        std::sort(all.begin(), all.end(), [](const DetectCheck* a, const DetectCheck* b) { return a->rank < b->rank; });
        return all;
    }();
    return ordered;
}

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

namespace {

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

std::string lowercase_file_name(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || name == "." || name == "..") return {};
    std::string text = lossy_utf8(name.native());
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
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

bool is_iso_image(ByteSource& stream) {
    std::array<std::byte, 6> descriptor{};
    if (!stream.seek_to(kIsoDescriptorOffset) || !stream.read_exact(descriptor)) return false;
    return starts_with_bytes(descriptor, "\x01" "CD001");
}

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

Result<Detected> detect_format(const ArchiveSource& source) {
    auto opened = open_source(source);
    if (!opened) return tl::unexpected(EngineError::io(opened.error()));
    ByteSource& stream = **opened;

    std::array<std::byte, kHeaderSize> buffer{};
    auto n = stream.read_up_to(buffer);
    if (!n) return tl::unexpected(EngineError::read(n.error()));
    // An empty file holds no archive, whatever its name promises: a stream named by its extension
    // would otherwise be taken for one and then fail as damaged.
    if (*n == 0) return tl::unexpected(EngineError::not_archive());
    const auto header = std::span<const std::byte>(buffer).first(*n);

    const std::string name = lowercase_file_name(source.path);
    const DetectInput input{source, stream, header, name};
    for (const DetectCheck* check : checks_in_order())
        if (auto answer = check->run(input)) return std::move(*answer);
    return tl::unexpected(EngineError::not_archive());
}

bool probe_archive(const fs::path& path) { return detect_path(path).has_value(); }

}  // namespace ravelbox
