// The LZ4 frame writer, and how its failures become engine errors.
#pragma once

#include <optional>
#include <string>

#include "codecs/stream_encoder.h"

namespace ravelbox {

// A failure of the LZ4 frame writer: the frame library's own text, or a failure of the output it
// wraps.
struct Lz4FrameFailure {
    std::string text;
    std::optional<IoError> io;
};

// `Io` with an IoError of kind other carrying the failure's text (a wrapped failure's text when
// there is one).
EngineError fmt_error_to_io(Lz4FrameFailure failure);

}  // namespace ravelbox
