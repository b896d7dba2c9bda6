// Parsing the header structures of a 7z archive from a bounded view of header bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/bytes.h"
#include "formats/sevenz/sevenz_archive.h"

namespace ravelbox {

// Property identifiers of the header.
namespace sevenz_id {
inline constexpr std::uint64_t kEnd = 0x00;
inline constexpr std::uint64_t kHeader = 0x01;
inline constexpr std::uint64_t kArchiveProperties = 0x02;
inline constexpr std::uint64_t kAdditionalStreamsInfo = 0x03;
inline constexpr std::uint64_t kMainStreamsInfo = 0x04;
inline constexpr std::uint64_t kFilesInfo = 0x05;
inline constexpr std::uint64_t kPackInfo = 0x06;
inline constexpr std::uint64_t kUnpackInfo = 0x07;
inline constexpr std::uint64_t kSubStreamsInfo = 0x08;
inline constexpr std::uint64_t kSize = 0x09;
inline constexpr std::uint64_t kCrc = 0x0A;
inline constexpr std::uint64_t kFolder = 0x0B;
inline constexpr std::uint64_t kCodersUnpackSize = 0x0C;
inline constexpr std::uint64_t kNumUnpackStream = 0x0D;
inline constexpr std::uint64_t kEmptyStream = 0x0E;
inline constexpr std::uint64_t kEmptyFile = 0x0F;
inline constexpr std::uint64_t kAnti = 0x10;
inline constexpr std::uint64_t kName = 0x11;
inline constexpr std::uint64_t kCTime = 0x12;
inline constexpr std::uint64_t kATime = 0x13;
inline constexpr std::uint64_t kMTime = 0x14;
inline constexpr std::uint64_t kWinAttributes = 0x15;
inline constexpr std::uint64_t kEncodedHeader = 0x17;
}  // namespace sevenz_id

// Limits that keep a hostile header from sizing memory: real archives stay far below them.
inline constexpr std::uint64_t kSevenzMaxFiles = std::uint64_t{1} << 22;
inline constexpr std::uint64_t kSevenzMaxFolders = std::uint64_t{1} << 22;
inline constexpr std::uint32_t kSevenzMaxCoders = 32;
inline constexpr std::uint32_t kSevenzMaxStreams = 64;   // in- or out-streams of one block
inline constexpr std::uint64_t kSevenzMaxHeaderSize = std::uint64_t{256} << 20;

// The streams part of a header: packed streams, blocks, and the sizes and CRCs of the files
// ("substreams") each block holds.
struct SevenzStreams {
    std::uint64_t pack_pos = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<SevenzFolder> folders;
    std::vector<std::uint64_t> sub_sizes;
    std::vector<std::optional<std::uint32_t>> sub_crcs;
};

// The variable-length number of the format (one to nine bytes).
std::optional<std::uint64_t> read_sevenz_number(ByteCursor& cur);

// Streams info, after its introducing identifier (kMainStreamsInfo or kEncodedHeader).
SevenzResult<SevenzStreams> parse_sevenz_streams(ByteCursor& cur);

// The header after its kHeader identifier: fills folders, pack sizes and files of `archive`.
SevenzResult<void> parse_sevenz_header(ByteCursor& cur, SevenzArchive& archive);

// An archive of the streams alone (an encoded header's blocks).
SevenzArchive sevenz_archive_of_streams(SevenzStreams streams);

// Works out where each packed stream lies and which packed streams each block reads, checking
// that the packed data lies within `data_size` bytes after the pack base.
SevenzResult<void> place_sevenz_packs(SevenzArchive& archive, std::uint64_t data_size);

// UTF-16LE name bytes as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf16le_to_utf8(std::span<const std::byte> bytes);

}  // namespace ravelbox
