// What tells whether the files of an archive changed since it was listed: for each volume its
// device, inode, size, and modification and status-change times to the nanosecond.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/source.h"

namespace ravelbox {


// Nothing when a volume cannot be looked at.
std::optional<SourceStamp> stamp_source(const ArchiveSource& source);

}  // namespace ravelbox
