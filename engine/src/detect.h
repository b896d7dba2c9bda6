// Format detection: what a source holds, from signatures, a tar checksum, the name's extension,
// a peek at the decompressed start, and probes at fixed places of the file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "format.h"
#include "source.h"

namespace ravelbox {

Result<Detected> detect_format(const ArchiveSource& source);
// Whether the path is an archive the engine can read; never fails.
bool probe_archive(const std::filesystem::path& path);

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
