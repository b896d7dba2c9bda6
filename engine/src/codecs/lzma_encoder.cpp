#include "codecs/lzma_encoder.h"

#include <algorithm>
#include <string>

namespace ravelbox {

std::string_view lzma_code_text(lzma_ret code) {
    switch (code) {
    case LZMA_NO_CHECK: return "no integrity check was available";
    case LZMA_UNSUPPORTED_CHECK: return "liblzma not built with check support";
    case LZMA_MEM_ERROR: return "can't allocate memory";
    case LZMA_MEMLIMIT_ERROR: return "memory limit reached";
    case LZMA_FORMAT_ERROR: return "stream/file format not recognized";
    case LZMA_OPTIONS_ERROR: return "invalid options";
    case LZMA_DATA_ERROR: return "lzma data error";
    default: return "liblzma internal error";
    }
}

IoError lzma_io_error(lzma_ret code) {
    IoKind kind = IoKind::Other;
    if (code == LZMA_DATA_ERROR || code == LZMA_FORMAT_ERROR) kind = IoKind::InvalidData;
    if (code == LZMA_OPTIONS_ERROR || code == LZMA_NO_CHECK) kind = IoKind::InvalidInput;
    return IoError::message(kind, std::string(lzma_code_text(code)));
}

IoResult<void> LzmaEncodeStream::code(std::span<const std::byte> input, lzma_action action, Writer& out,
                                      std::span<std::byte> staging) {
    strm_.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    strm_.avail_in = input.size();
    for (;;) {
        strm_.next_out = reinterpret_cast<std::uint8_t*>(staging.data());
        strm_.avail_out = staging.size();
        const lzma_ret rc = lzma_code(&strm_, action);
        if (!lzma_went_on(rc)) return tl::unexpected(lzma_io_error(rc));
        const std::size_t produced = staging.size() - strm_.avail_out;
        if (produced > 0)
            if (auto r = out.write(staging.first(produced)); !r) return r;
        if (action == LZMA_FINISH) {
            if (rc == LZMA_STREAM_END) return {};
            // No progress and no end: the coder is stuck, which only a fault in it can cause.
            if (produced == 0 && rc == LZMA_BUF_ERROR) return tl::unexpected(lzma_io_error(LZMA_PROG_ERROR));
        } else if (strm_.avail_in == 0 && strm_.avail_out != 0) {
            return {};
        }
    }
}

IoResult<void> LzmaEncodeStream::finish_into(std::span<const std::byte> input, std::vector<std::byte>& out,
                                             std::stop_token stop) {
    // Room for half the input still to come at each turn, and never less than this.
    constexpr std::size_t kLeast = 65536;
    // How much is fed between two looks at `stop`: a chunk at the best level takes most of a
    // minute, too long to keep a cancelled job waiting.
    constexpr std::size_t kStopPiece = 1 << 20;
    strm_.next_in = reinterpret_cast<const std::uint8_t*>(input.data());
    std::size_t left = input.size();
    for (;;) {
        if (stop.stop_requested()) return tl::unexpected(IoError::cancelled());
        // liblzma's output does not depend on how its input is handed over.
        const std::size_t piece = stop.stop_possible() ? std::min(left, kStopPiece) : left;
        strm_.avail_in = piece;
        left -= piece;
        const lzma_action action = left == 0 ? LZMA_FINISH : LZMA_RUN;
        for (;;) {
            const std::size_t used = out.size();
            const std::size_t room = std::max<std::size_t>(kLeast, (strm_.avail_in + left) / 2 + 64);
            // Exactly what this turn may need: doubling would hold up to twice a chunk's output
            // for every chunk in flight.
            if (out.capacity() < used + room) out.reserve(used + room);
            out.resize(used + room);
            strm_.next_out = reinterpret_cast<std::uint8_t*>(out.data() + used);
            strm_.avail_out = out.size() - used;
            const lzma_ret rc = lzma_code(&strm_, action);
            out.resize(out.size() - strm_.avail_out);
            if (rc == LZMA_STREAM_END) return {};
            if (rc != LZMA_OK) return tl::unexpected(lzma_io_error(rc));
            if (action == LZMA_RUN && strm_.avail_in == 0) break;
        }
    }
}

}  // namespace ravelbox
