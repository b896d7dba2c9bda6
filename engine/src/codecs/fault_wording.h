// How a container words the failures of the codecs it uses. A codec fails in its own words unless
// the container gives others: users of one archive format have always seen that format's wording.
#pragma once

#include <optional>

#include "ravelbox/error.h"

namespace ravelbox {

struct FaultWording {
    std::optional<IoError> corrupt;    // the packed data is damaged
    std::optional<IoError> truncated;  // the packed data ends inside the stream

    IoError corrupt_or(IoError own) const { return corrupt ? *corrupt : std::move(own); }
    IoError truncated_or(IoError own) const { return truncated ? *truncated : std::move(own); }
};

}  // namespace ravelbox
