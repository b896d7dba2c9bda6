#include "formats/lha/lha_header.h"

#include <algorithm>
#include <array>
#include <span>
#include <vector>

#include "common/bytes.h"
#include "common/dos_time.h"
#include "formats/lha/lha_crc16.h"
#include "formats/sevenz/sevenz_header.h"

namespace ravelbox {
namespace {

// Enough of any header to see its level (offset 20).
constexpr std::size_t kLevelProbe = 21;
constexpr std::size_t kLevel2BaseSize = 26;
constexpr std::size_t kLevel3BaseSize = 32;
// Level 3 sizes are 32-bit; real headers hold a few names and times, so anything past this is
// refused instead of allocated.
constexpr std::uint64_t kMaxLevel3Header = 1024 * 1024;

// UTF-16LE as UTF-8, with the folder separator 0xFFFF made "/".
std::string utf16_text(std::span<const std::byte> data) {
    std::vector<std::byte> units(data.begin(), data.end());
    for (std::size_t i = 0; i + 1 < units.size(); i += 2) {
        if (load_le16(units.data() + i) == 0xFFFF) store_le16(units.data() + i, '/');
    }
    return utf16le_to_utf8(units);
}

IoError header_failure(std::string_view what) {
    return IoError::invalid_data("while parsing LHA header: " + std::string(what));
}

IoResult<void> read_header_bytes(Reader& in, std::span<std::byte> out) {
    auto r = in.read_exact(out);
    if (!r && r.error().kind() == IoKind::UnexpectedEof) {
        return tl::unexpected(IoError::unexpected_eof("unexpected end of archive"));
    }
    return r;
}

// What the extension headers say, collected before the header is put together.
struct Extensions {
    std::optional<std::string> file_name;
    std::optional<std::string> directory;
    // Windows archivers add the name and the folder part in UTF-16LE beside their code-page
    // bytes (which may then hold only placeholders).
    std::optional<std::string> unicode_name;
    std::optional<std::string> unicode_directory;
    std::optional<std::uint64_t> compressed_size;
    std::optional<std::uint64_t> original_size;
    std::optional<std::uint16_t> unix_mode;
    std::optional<std::int64_t> unix_time;
    std::optional<std::size_t> crc_offset;  // where the header's own CRC-16 sits in its bytes
    std::uint16_t header_crc = 0;

    // One extension header: its type and its data. `data_offset` is where the data sits in the
    // header's bytes (levels 2 and 3), for the header CRC.
    IoResult<void> take(std::uint8_t type, std::span<const std::byte> data, std::size_t data_offset) {
        const auto too_short = [] { return tl::unexpected(header_failure("not enough bytes in the extended header")); };
        switch (type) {
            case 0x00:
                if (data.size() < 2) return too_short();
                if (crc_offset) return tl::unexpected(header_failure("duplicate CRC-16 header found"));
                crc_offset = data_offset;
                header_crc = load_le16(data.data());
                break;
            case 0x01: file_name = std::string(as_chars(data)); break;
            case 0x02: directory = std::string(as_chars(data)); break;
            case 0x44: unicode_name = utf16_text(data); break;
            case 0x45: unicode_directory = utf16_text(data); break;
            case 0x42:
                if (data.size() < 16) return tl::unexpected(header_failure("long size validation failed"));
                compressed_size = load_le64(data.data());
                original_size = load_le64(data.data() + 8);
                break;
            case 0x50:
                if (data.size() < 2) return too_short();
                unix_mode = load_le16(data.data());
                break;
            case 0x54:
                if (data.size() < 4) return too_short();
                unix_time = load_le32(data.data());
                break;
            default: break;  // attributes, owners, comments, other systems' times: not used
        }
        return {};
    }
};

// Walks a chain of extension headers held in `bytes` from `pos`, each `size_width` bytes of
// size (including the size of the next), then a type byte and the data.
IoResult<std::size_t> walk_extensions(std::span<const std::byte> bytes, std::size_t pos, std::uint64_t next,
                                      std::size_t size_width, Extensions& ext) {
    while (next != 0) {
        if (next < 1 + size_width || next > bytes.size() - pos) {
            return tl::unexpected(header_failure("not enough bytes in the extended header"));
        }
        const auto size = static_cast<std::size_t>(next);
        const auto type = std::to_integer<std::uint8_t>(bytes[pos]);
        if (auto r = ext.take(type, bytes.subspan(pos + 1, size - 1 - size_width), pos + 1); !r) {
            return tl::unexpected(r.error());
        }
        const std::byte* tail = bytes.data() + pos + size - size_width;
        next = size_width == 2 ? load_le16(tail) : load_le32(tail);
        pos += size;
    }
    return pos;
}

IoResult<void> check_header_crc(std::vector<std::byte> bytes, const Extensions& ext) {
    if (!ext.crc_offset) return {};
    store_le16(bytes.data() + *ext.crc_offset, 0);
    LhaCrc16 crc;
    crc.update(bytes);
    if (crc.value() != ext.header_crc) return tl::unexpected(header_failure("CRC-16 checksum mismatch"));
    return {};
}

std::string join_path(std::string directory, const std::string& name) {
    if (directory.empty()) return name;
    for (char& c : directory) {
        if (static_cast<unsigned char>(c) == 0xFF) c = '/';
    }
    if (directory.back() != '/') directory.push_back('/');
    return directory + name;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void apply(LhaHeader& header, const Extensions& ext, std::string base_name) {
    const std::string name = ext.file_name.value_or(std::move(base_name));
    const std::string directory = ext.directory.value_or(std::string());
    const bool name_is_text = ext.unicode_name || is_ascii(name);
    const bool directory_is_text = ext.unicode_directory || is_ascii(directory);
    if ((ext.unicode_name || ext.unicode_directory) && name_is_text && directory_is_text) {
        header.path = join_path(ext.unicode_directory.value_or(directory), ext.unicode_name.value_or(name));
        header.path_is_text = true;
    } else if (ext.unicode_directory) {
        // Windows archivers write a part in UTF-16 only when its code-page form lost characters,
        // so a folder may come in UTF-16 while its file name is only in code-page bytes. The
        // folder's code-page bytes are then placeholders: the text folder stands before the
        // name's bytes, which the listing's encoding decodes.
        header.text_folder = join_path(*ext.unicode_directory, {});
        header.path = name;
    } else {
        // No UTF-16 part, or a UTF-16 name beside a folder only in code-page bytes: the whole
        // path from the code-page bytes, so that it is decoded in one encoding.
        header.path = join_path(directory, name);
    }
    if (ext.compressed_size) header.compressed_size = *ext.compressed_size;
    if (ext.original_size) header.original_size = *ext.original_size;
    if (ext.unix_mode) header.unix_mode = ext.unix_mode;
    if (ext.unix_time) header.mtime = ext.unix_time;
}

// Fields every level keeps at the same place.
void read_common(LhaHeader& header, std::span<const std::byte> bytes) {
    header.method = std::string(as_chars(bytes.subspan(2, 5)));
    header.compressed_size = load_le32(bytes.data() + 7);
    header.original_size = load_le32(bytes.data() + 11);
    header.level = std::to_integer<std::uint8_t>(bytes[20]);
}

// Levels 0 and 1: a one-byte size and a one-byte sum of the header's bytes.
IoResult<LhaHeader> read_level01(Reader& in, const std::array<std::byte, kLevelProbe>& probe) {
    const std::size_t total = std::to_integer<std::size_t>(probe[0]) + 2;
    if (total < kLevelProbe + 1) return tl::unexpected(header_failure("size validation failed"));
    std::vector<std::byte> bytes(probe.begin(), probe.end());
    bytes.resize(total);
    if (auto r = read_header_bytes(in, std::span(bytes).subspan(kLevelProbe)); !r) return tl::unexpected(r.error());
    unsigned sum = 0;
    for (std::size_t i = 2; i < total; ++i) sum += std::to_integer<unsigned>(bytes[i]);
    if ((sum & 0xFFU) != std::to_integer<unsigned>(bytes[1])) {
        return tl::unexpected(header_failure("wrapping checksum mismatch"));
    }

    LhaHeader header;
    read_common(header, bytes);
    const std::uint32_t dos_time = load_le32(bytes.data() + 15);
    const std::size_t name_length = std::to_integer<std::size_t>(bytes[21]);
    const std::size_t after_name = 22 + name_length;
    Extensions ext;
    std::string name;
    if (header.level == 0) {
        if (after_name > total) return tl::unexpected(header_failure("size validation failed"));
        name = std::string(as_chars(std::span(bytes).subspan(22, name_length)));
        if (after_name + 2 <= total) header.crc = load_le16(bytes.data() + after_name);
        // The Unix extension of level 0: "U", a version byte, the time, the mode, the owner.
        const auto extra = std::span(bytes).subspan(std::min(after_name + 2, total));
        if (!extra.empty() && extra[0] == std::byte{'U'}) {
            if (extra.size() >= 6) ext.unix_time = load_le32(extra.data() + 2);
            if (extra.size() >= 8) ext.unix_mode = load_le16(extra.data() + 6);
        }
    } else {
        // CRC, system identifier, and the first extension size in the header's last two bytes.
        if (after_name + 5 > total) return tl::unexpected(header_failure("size validation failed"));
        name = std::string(as_chars(std::span(bytes).subspan(22, name_length)));
        header.crc = load_le16(bytes.data() + after_name);
        // Level 1 extensions follow the base header and are counted in its "skip size" (the
        // field that otherwise holds the compressed size).
        const std::uint64_t skip_size = header.compressed_size;
        std::uint64_t ext_total = 0;
        std::uint64_t next = load_le16(bytes.data() + total - 2);
        std::vector<std::byte> one;
        while (next != 0) {
            if (next < 3) return tl::unexpected(header_failure("not enough bytes in the extended header"));
            ext_total += next;
            if (ext_total > skip_size) return tl::unexpected(header_failure("skip size validation failed"));
            one.resize(static_cast<std::size_t>(next));
            if (auto r = read_header_bytes(in, one); !r) return tl::unexpected(r.error());
            const auto type = std::to_integer<std::uint8_t>(one[0]);
            if (auto r = ext.take(type, std::span(one).subspan(1, one.size() - 3), 0); !r) {
                return tl::unexpected(r.error());
            }
            next = load_le16(one.data() + one.size() - 2);
        }
        header.compressed_size = skip_size - ext_total;
    }
    header.mtime = dos_time_to_unix(static_cast<std::uint16_t>(dos_time >> 16), static_cast<std::uint16_t>(dos_time));
    apply(header, ext, std::move(name));
    return header;
}

// Levels 2 and 3: sizes in the header, a Unix time, and a CRC-16 of the whole header.
IoResult<LhaHeader> read_level23(Reader& in, const std::array<std::byte, kLevelProbe>& probe, std::uint8_t level) {
    std::vector<std::byte> bytes(probe.begin(), probe.end());
    std::uint64_t total = 0;
    std::uint64_t first_next = 0;
    std::size_t base_size = 0;
    std::size_t size_width = 0;
    if (level == 2) {
        total = load_le16(bytes.data());
        base_size = kLevel2BaseSize;
        size_width = 2;
        if (total < base_size) return tl::unexpected(header_failure("size validation failed"));
    } else {
        if (load_le16(bytes.data()) != 4) return tl::unexpected(header_failure("level 3 signature mismatch"));
        base_size = kLevel3BaseSize;
        size_width = 4;
        bytes.resize(base_size);
        if (auto r = read_header_bytes(in, std::span(bytes).subspan(kLevelProbe)); !r) return tl::unexpected(r.error());
        total = load_le32(bytes.data() + 24);
        if (total < base_size) return tl::unexpected(header_failure("size validation failed"));
        if (total > kMaxLevel3Header) return tl::unexpected(header_failure("memory allocation failed"));
    }
    const std::size_t had = bytes.size();
    bytes.resize(static_cast<std::size_t>(total));
    if (auto r = read_header_bytes(in, std::span(bytes).subspan(had)); !r) return tl::unexpected(r.error());
    first_next = size_width == 2 ? load_le16(bytes.data() + 24) : load_le32(bytes.data() + 28);

    LhaHeader header;
    read_common(header, bytes);
    header.crc = load_le16(bytes.data() + 21);
    Extensions ext;
    if (auto r = walk_extensions(bytes, base_size, first_next, size_width, ext); !r) return tl::unexpected(r.error());
    if (auto r = check_header_crc(bytes, ext); !r) return tl::unexpected(r.error());
    header.mtime = static_cast<std::int64_t>(load_le32(bytes.data() + 15));
    apply(header, ext, {});
    return header;
}

}  // namespace

IoResult<std::optional<LhaHeader>> read_lha_header(Reader& in) {
    std::array<std::byte, kLevelProbe> probe{};
    auto first = in.read_up_to(std::span(probe).first(1));
    if (!first) return tl::unexpected(first.error());
    if (*first == 0 || probe[0] == std::byte{0}) return std::nullopt;
    if (auto r = read_header_bytes(in, std::span(probe).subspan(1)); !r) return tl::unexpected(r.error());
    const auto level = std::to_integer<std::uint8_t>(probe[20]);
    IoResult<LhaHeader> header = level <= 1 ? read_level01(in, probe)
                                 : level <= 3 ? read_level23(in, probe, level)
                                              : tl::unexpected(header_failure("unknown header level"));
    if (!header) return tl::unexpected(header.error());
    return std::optional<LhaHeader>(std::move(*header));
}

}  // namespace ravelbox
