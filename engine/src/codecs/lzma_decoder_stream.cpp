/*
 * Sorts liblzma's return codes into those that let decoding go on and those that fail with a kind
 * and text; set-up failures reuse that sorting.
 */
#include "codecs/lzma_decoder_stream.h"

namespace ravelbox {

std::optional<IoError> lzma_failure(lzma_ret ret) {
    switch (ret) {
    case LZMA_OK:
    case LZMA_STREAM_END:
    case LZMA_GET_CHECK:
    // LZMA_BUF_ERROR means a call made no progress, which more input or output room can cure, so
    // callers must detect exhausted input themselves.
    case LZMA_BUF_ERROR: return std::nullopt;
    case LZMA_DATA_ERROR: return IoError::invalid_data("lzma data error");
    case LZMA_FORMAT_ERROR: return IoError::invalid_data("stream/file format not recognized");
    case LZMA_OPTIONS_ERROR: return IoError::message(IoKind::InvalidInput, "invalid options");
    case LZMA_NO_CHECK: return IoError::message(IoKind::InvalidInput, "no integrity check was available");
    case LZMA_UNSUPPORTED_CHECK: return IoError::message(IoKind::Other, "liblzma not built with check support");
    case LZMA_MEM_ERROR: return IoError::message(IoKind::Other, "can't allocate memory");
    case LZMA_MEMLIMIT_ERROR: return IoError::message(IoKind::Other, "memory limit reached");
    case LZMA_PROG_ERROR: return IoError::message(IoKind::Other, "liblzma internal error");
    default: return IoError::message(IoKind::Other, "liblzma internal error");
    }
}

std::optional<IoError> lzma_setup_failure(lzma_ret ret) {
    auto failure = lzma_failure(ret);
    // LZMA_OPTIONS_ERROR, for one, comes in as InvalidInput "invalid options" and leaves as Other,
    // same text.
    if (failure) return IoError::message(IoKind::Other, failure->text());
    return std::nullopt;
}

}  // namespace ravelbox
