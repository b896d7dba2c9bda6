// Placeholders until the ZIP and 7z writers arrive.
#include "compress/encode_targets.h"

namespace ravelbox {

Result<void> encode_zip(EncodeInput&, BufferedOutput&) {
    return tl::unexpected(EngineError::unsupported("writing zip archives is not available yet"));
}

Result<void> encode_sevenz(EncodeInput&, BufferedOutput&) {
    return tl::unexpected(EngineError::unsupported("writing 7z archives is not available yet"));
}

}  // namespace ravelbox
