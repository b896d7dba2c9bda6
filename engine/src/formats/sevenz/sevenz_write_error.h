// How a failure of the 7z writer becomes the job's error.
#pragma once

#include <optional>
#include <string>

#include "ravelbox/error.h"

namespace ravelbox {

// A failure of the 7z writer: a failure of the output or an input it wraps, or its own text.
struct SevenzWriteFailure {
    std::string text;
    std::optional<IoError> io;
};

// `Io` with the wrapped IoError; `Other` with the text otherwise.
EngineError sevenz_write_error(SevenzWriteFailure failure);

}  // namespace ravelbox
