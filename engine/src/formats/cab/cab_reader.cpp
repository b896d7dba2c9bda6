#include "formats/cab/cab_archive.h"

#include <array>

#include "common/bytes.h"
#include "common/dos_time.h"

namespace ravelbox {
namespace {

constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kFolderSize = 8;
constexpr std::size_t kFileSize = 16;
constexpr std::size_t kMaxNameLength = 4096;
constexpr std::uint16_t kFlagPrevious = 0x0001;
constexpr std::uint16_t kFlagNext = 0x0002;
constexpr std::uint16_t kFlagReserve = 0x0004;
// Folder indexes from here on name a file that continues from or into another cabinet.
constexpr std::uint16_t kFirstSpanningIndex = 0xFFFD;
constexpr std::uint8_t kUtf8NameAttribute = 0x80;

IoResult<void> read_fixed(ByteSource& source, std::span<std::byte> out) {
    if (auto r = source.read_exact(out); !r) return tl::unexpected(unexpected_eof_error(r.error()));
    return {};
}

IoResult<void> skip_forward(ByteSource& source, std::uint64_t count) {
    if (count == 0) return {};
    if (auto r = source.seek(SeekFrom::Current, static_cast<std::int64_t>(count)); !r)
        return tl::unexpected(unexpected_eof_error(r.error()));
    return {};
}

EntryName file_name(std::string bytes, std::uint16_t attributes) {
    if ((attributes & kUtf8NameAttribute) != 0) return EntryName::utf8(lossy_utf8(bytes));
    return entry_name_from_bytes(std::move(bytes));
}

}  // namespace

IoError unexpected_eof_error(IoError failure) {
    if (failure.kind() == IoKind::UnexpectedEof) return IoError::invalid_data("unexpected end of archive");
    return failure;
}

IoError cancelled_error() { return IoError::cancelled(); }

IoResult<std::string> read_cab_name(ByteSource& source) {
    std::string name;
    for (;;) {
        std::array<std::byte, 1> byte{};
        if (auto r = read_fixed(source, byte); !r) return tl::unexpected(r.error());
        if (byte[0] == std::byte{0}) return name;
        if (name.size() == kMaxNameLength) return tl::unexpected(IoError::invalid_data("name too long"));
        name.push_back(static_cast<char>(byte[0]));
    }
}

IoResult<CabArchive> read_cab(ByteSource& source, const JobProgress& progress) {
    std::array<std::byte, kHeaderSize> header{};
    if (auto r = read_fixed(source, header); !r) return tl::unexpected(r.error());
    if (as_chars(std::span(header).first(4)) != "MSCF") return tl::unexpected(IoError::invalid_data("not a cabinet"));
    const std::uint32_t files_offset = load_le32(&header[16]);
    const std::uint16_t folder_count = load_le16(&header[26]);
    const std::uint16_t file_count = load_le16(&header[28]);
    const std::uint16_t flags = load_le16(&header[30]);

    CabArchive archive;
    std::uint8_t folder_reserve = 0;
    if ((flags & kFlagReserve) != 0) {
        std::array<std::byte, 4> sizes{};
        if (auto r = read_fixed(source, sizes); !r) return tl::unexpected(r.error());
        folder_reserve = std::to_integer<std::uint8_t>(sizes[2]);
        archive.data_reserve = std::to_integer<std::uint8_t>(sizes[3]);
        if (auto r = skip_forward(source, load_le16(sizes.data())); !r) return tl::unexpected(r.error());
    }
    // The names of the previous and next cabinet of a set (and of their disks) are not used.
    for (const std::uint16_t flag : {kFlagPrevious, kFlagNext}) {
        if ((flags & flag) == 0) continue;
        for (int i = 0; i < 2; ++i)
            if (auto name = read_cab_name(source); !name) return tl::unexpected(name.error());
    }

    archive.folders.reserve(folder_count);
    for (std::uint16_t i = 0; i < folder_count; ++i) {
        std::array<std::byte, kFolderSize> record{};
        if (auto r = read_fixed(source, record); !r) return tl::unexpected(r.error());
        if (auto r = skip_forward(source, folder_reserve); !r) return tl::unexpected(r.error());
        CabFolder folder;
        folder.data_offset = load_le32(&record[0]);
        folder.block_count = load_le16(&record[4]);
        const std::uint16_t type = load_le16(&record[6]);
        switch (type & 0x0F) {
        case 0: folder.method = CabMethod::Stored; break;
        case 1: folder.method = CabMethod::Mszip; break;
        case 3:
            folder.method = CabMethod::Lzx;
            folder.window_bits = (type >> 8) & 0x1F;
            break;
        default: folder.method = CabMethod::Unsupported; break;
        }
        archive.folders.push_back(folder);
    }

    if (auto r = source.seek_to(files_offset); !r) return tl::unexpected(r.error());
    archive.files.reserve(file_count);
    archive.entries.reserve(file_count);
    for (std::uint16_t i = 0; i < file_count; ++i) {
        if (progress.cancelled()) return tl::unexpected(cancelled_error());
        std::array<std::byte, kFileSize> record{};
        if (auto r = read_fixed(source, record); !r) return tl::unexpected(r.error());
        auto name = read_cab_name(source);
        if (!name) return tl::unexpected(name.error());
        const std::uint16_t folder_index = load_le16(&record[8]);
        const bool usable = folder_index < kFirstSpanningIndex;
        if (usable && folder_index >= archive.folders.size())
            return tl::unexpected(IoError::invalid_data("file refers to a missing folder"));

        CabFile file;
        file.usable = usable;
        file.folder = folder_index;
        file.offset = load_le32(&record[4]);
        file.size = load_le32(&record[0]);
        archive.files.push_back(file);

        RawEntry entry;
        entry.name = file_name(std::move(*name), load_le16(&record[14]));
        entry.mtime = dos_time_to_unix(load_le16(&record[10]), load_le16(&record[12]));
        entry.size = file.size;
        entry.backslashes = true;
        entry.kind = EntryKind::File;
        archive.entries.push_back(std::move(entry));
    }
    return archive;
}

}  // namespace ravelbox
