// Detection of an archive inside a self-extracting executable: the overlay after its sections is
// searched for the signature of any row with an embedded start.
#pragma once

#include <cstdint>
#include <utility>

#include "formats/detect_check.h"

namespace ravelbox {

std::optional<std::pair<ArchiveFormat, std::uint64_t>> scan_self_extractor(ByteSource& stream,
                                                                          std::uint32_t pe_offset,
                                                                          std::size_t header_len);

namespace detect_check {
// An executable whose overlay holds an archive of a row with an embedded start.
Answer self_extractor(const DetectInput& in);
}  // namespace detect_check

}  // namespace ravelbox
