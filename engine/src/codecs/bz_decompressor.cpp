/*
 * Turns a failed decoder status, or packed data that stops early, into the error a read reports.
 */
#include "codecs/bz_decompressor.h"

namespace ravelbox {

IoError bz_failure(BzStatus status, const FaultWording& wording) {
    switch (status) {
    case BzStatus::NoHeader:
        return wording.corrupt_or(IoError::message(IoKind::InvalidInput, "bzip2: bz2 header missing"));
    case BzStatus::Damaged: return wording.corrupt_or(IoError::message(IoKind::InvalidInput, "bzip2: invalid data"));
    case BzStatus::NoMemory: return IoError::message(IoKind::Other, "bzip2: out of memory");
    // Ok and StreamEnd would land here too, so callers check for failure before asking for an
    // error.
    default: return IoError::message(IoKind::Other, "bzip2: unexpected decoder state");
    }
}

IoError bz_truncated(const FaultWording& wording) {
    return wording.truncated_or(IoError::unexpected_eof("decompression not finished but EOF reached"));
}

}  // namespace ravelbox
