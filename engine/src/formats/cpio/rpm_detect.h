// Detection of RPM packages, whose payload is a cpio archive (plain or compressed).
#pragma once

#include "formats/detect_check.h"

namespace ravelbox {

// The payload's start and compression, when it is a cpio archive.
std::optional<Detected> rpm_payload(const ArchiveSource& source, ByteSource& stream);

namespace detect_check {
// An RPM package: its cpio payload, or no archive at all when it has none.
Answer rpm_package(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
