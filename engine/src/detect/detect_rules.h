// The rules detection is made of, apart from its entry points: the tar checksum, compression
// magics and extensions, the peek into a compressed start, RPM payloads, ISO descriptors and
// self-extractors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "ravelbox/format.h"
#include "common/source.h"

namespace ravelbox {

bool looks_like_tar(std::span<const std::byte> header);
std::optional<StreamCompression> compression_by_magic(std::span<const std::byte> header);
std::optional<StreamCompression> compression_by_extension(std::optional<StreamCompression> found,
                                                          std::string_view extension);
std::string lowercase_file_name(const std::filesystem::path& path);
// Tar, Cpio or Stream, by the first 512 decompressed bytes.
ArchiveFormat peek_compressed(const ArchiveSource& source, StreamCompression compression);
std::optional<Detected> rpm_payload(const ArchiveSource& source, ByteSource& stream);
bool is_iso_image(ByteSource& stream);
std::optional<std::pair<ArchiveFormat, std::uint64_t>> scan_self_extractor(ByteSource& stream,
                                                                          std::uint32_t pe_offset,
                                                                          std::size_t header_len);
bool find_zip_end(ByteSource& stream, std::uint64_t size);

}  // namespace ravelbox
