// Archive sources: the files that hold an archive's bytes (one file, or a set of numbered
// volumes), opened as one seekable stream, optionally shifted to where the archive begins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/reader.h"
#include "ravelbox/archive_source.h"

namespace ravelbox {


// Finds the numbered volume set that `path` belongs to (name.7z.001, name.7z.002, ...), or the
// path alone. File names are bytes here: candidates are built from the raw bytes of the name.
IoResult<ArchiveSource> discover_volumes(const std::filesystem::path& path);

// Opens the source as one stream over its volumes, shifted by its offset. Each call opens the
// files anew, so independent streams over one source can be read at once.
IoResult<std::unique_ptr<ByteSource>> open_source(const ArchiveSource& source);

// The building blocks, for tests and for readers that need them directly.
IoResult<std::unique_ptr<ByteSource>> open_file_source(const std::filesystem::path& path);
std::unique_ptr<ByteSource> make_offset_reader(std::unique_ptr<ByteSource> inner, std::uint64_t base);
// A read-only stream over bytes in memory (decoders over a buffer, tests).
std::unique_ptr<ByteSource> make_memory_source(std::vector<std::byte> bytes);

// Where a seek lands in a stream of `total` bytes positioned at `current`: fails below 0, allows
// past the end. For the streams that keep their own position.
IoResult<std::uint64_t> seek_target(std::uint64_t current, std::uint64_t total, SeekFrom whence, std::int64_t offset);

inline constexpr std::size_t kSourceBufferSize = 64 * 1024;

}  // namespace ravelbox
