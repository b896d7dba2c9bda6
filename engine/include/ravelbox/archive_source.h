// An archive as files: its path, the volumes that hold its bytes, and what tells whether those
// files changed since they were looked at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace ravelbox {

struct ArchiveSource {
    std::filesystem::path path;                 // exactly as the caller gave it
    std::vector<std::filesystem::path> volumes; // reading order; never empty
    std::uint64_t size = 0;                     // sum of the volume sizes at discovery
    std::uint64_t offset = 0;                   // where the archive begins in the concatenation
};

// For each volume its device, inode, size, and modification and status-change times to the
// nanosecond: what tells whether the files of an archive changed since it was listed.
struct SourceStamp {
    struct File {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::uint64_t size = 0;
        std::int64_t mtime_sec = 0;
        std::int64_t mtime_nsec = 0;
        std::int64_t ctime_sec = 0;
        std::int64_t ctime_nsec = 0;
        bool operator==(const File&) const = default;
    };
    std::vector<File> files;  // one per volume, in reading order
    bool operator==(const SourceStamp&) const = default;
};

}  // namespace ravelbox
