// Archive sources: the files that hold an archive's bytes (one file, or a set of numbered
// volumes), opened as one seekable stream, optionally shifted to where the archive begins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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

inline constexpr std::size_t kSourceBufferSize = 64 * 1024;

// A stream of pieces laid end to end that keeps its own position (the files of a volume set, the
// extents of a disc image's file): seeking, the position and the length come from where each
// piece ends; the reading is the maker's.
class PiecedSource : public ByteSource {
public:
    IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override;
    IoResult<std::uint64_t> position() override { return position_; }
    IoResult<std::uint64_t> length() override { return total(); }

protected:
    // The piece that holds the position, how far into it the position lies, and the bytes left
    // in it from there.
    struct Place {
        std::size_t piece = 0;
        std::uint64_t offset = 0;
        std::uint64_t left = 0;
    };

    // `ends`: where each piece ends, ascending; a piece of no bytes ends where the one before it does.
    explicit PiecedSource(std::vector<std::uint64_t> ends) : ends_(std::move(ends)) {}
    // None at or past the end; pieces of no bytes are passed over.
    std::optional<Place> place() const;
    void advance(std::uint64_t n) { position_ += n; }

private:
    std::uint64_t total() const { return ends_.empty() ? 0 : ends_.back(); }

    std::vector<std::uint64_t> ends_;
    std::uint64_t position_ = 0;
};

}  // namespace ravelbox
