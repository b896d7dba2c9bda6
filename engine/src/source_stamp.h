// What tells whether the files of an archive changed since it was listed: for each volume its
// device, inode, size, and modification and status-change times to the nanosecond.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "source.h"

namespace ravelbox {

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

// Nothing when a volume cannot be looked at.
std::optional<SourceStamp> stamp_source(const ArchiveSource& source);

}  // namespace ravelbox
