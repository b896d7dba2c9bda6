#include "compress/encode_targets.h"

namespace ravelbox {

tl::expected<void, EngineError> encode_sevenz(EncodeInput&, BufferedOutput&) {
    return tl::unexpected(EngineError::unsupported("7z"));
}

}  // namespace ravelbox
