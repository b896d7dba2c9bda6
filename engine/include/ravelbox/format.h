// What an archive is: its format and the compression around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ravelbox {

enum class ArchiveFormat : std::uint8_t { Zip, SevenZ, Rar, Cab, Lha, Iso, Ar, Cpio, Rpm, Tar, Stream };
// One more than the last format's value (a new format goes before Stream, or this follows it):
// the format table has this many rows, and a build without a row for every format fails.
inline constexpr std::size_t kArchiveFormatCount = static_cast<std::size_t>(ArchiveFormat::Stream) + 1;

enum class StreamCompression : std::uint8_t { Gzip, Bzip2, Xz, Zstd, Lz4, Lzma, Brotli };

// "gz", "bz2", "xz", "zst", "lz4", "lzma", "br".
std::string_view short_name(StreamCompression compression);

// A detection result: the format, the compression around it, and where the archive begins.
struct Detected {
    ArchiveFormat format = ArchiveFormat::Zip;
    std::optional<StreamCompression> compression;
    std::uint64_t offset = 0;
};

}  // namespace ravelbox
