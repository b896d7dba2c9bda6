#include "compress/encode_targets.h"

namespace ravelbox {

Result<void> encode_archive(EncodeInput& input, UniqueFd output) {
    BufferedOutput out(std::move(output));
    const CompressTarget target = input.options->target;
    Result<void> written;
    switch (target) {
    case CompressTarget::Zip: written = encode_zip(input, out); break;
    case CompressTarget::SevenZ: written = encode_sevenz(input, out); break;
    default: written = is_single_stream_target(target) ? encode_single(input, out) : encode_tar(input, out); break;
    }
    if (!written) return written;
    // The archive is complete only once every byte reached the file and the close succeeded.
    if (auto closed = out.close(); !closed) return tl::unexpected(EngineError::io(std::move(closed.error())));
    return {};
}

}  // namespace ravelbox
