/*
 * Maps a writer failure to an engine error, a wrapped IoError winning over text.
 */
#include "formats/sevenz/sevenz_write_error.h"

namespace ravelbox {

EngineError sevenz_write_error(SevenzWriteFailure failure) {
    if (failure.io) return EngineError::io(std::move(*failure.io));
    return EngineError::other(std::move(failure.text));
}

}  // namespace ravelbox
