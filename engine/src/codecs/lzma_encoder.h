// The one owner of a liblzma encoder: its lzma_stream, set up by whichever liblzma encoder call
// the caller makes (xz stream, raw LZMA or LZMA2 chain), and the one loop that feeds it and drains
// what it makes, into a Writer or onto the end of a buffer. liblzma's failures read the same
// everywhere: lzma_code_text's words, as lzma_io_error builds them.
#pragma once

#include <lzma.h>

#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "codecs/stream_encoder.h"

namespace ravelbox {

// The text of a liblzma return code ("memory limit reached", "invalid options", ...).
std::string_view lzma_code_text(lzma_ret code);
// A failing liblzma call as an IoError: invalid data for a data or format error, invalid input for
// an options or missing-check error, other for the rest.
IoError lzma_io_error(lzma_ret code);

// Codes that leave an encoder able to go on.
constexpr bool lzma_went_on(lzma_ret code) {
    return code == LZMA_OK || code == LZMA_STREAM_END || code == LZMA_GET_CHECK || code == LZMA_BUF_ERROR;
}

// An lzma_stream, ended with its owner. It stays where it was made: liblzma's setup calls are
// made on stream().
class LzmaEncodeStream {
public:
    LzmaEncodeStream() = default;
    ~LzmaEncodeStream() { lzma_end(&strm_); }
    LzmaEncodeStream(const LzmaEncodeStream&) = delete;
    LzmaEncodeStream& operator=(const LzmaEncodeStream&) = delete;

    lzma_stream* stream() { return &strm_; }

    // Feeds `input` (LZMA_RUN) or ends the stream (LZMA_FINISH, `input` empty), writing what comes
    // out to `out` through `staging`, which the caller owns so no call allocates.
    IoResult<void> code(std::span<const std::byte> input, lzma_action action, Writer& out, std::span<std::byte> staging);

    // Runs `input` through to the stream's end, appending what comes out to `out`. A stop asked
    // for on `stop` ends it early with the failure "cancelled", between pieces of `kStopPiece`.
    IoResult<void> finish_into(std::span<const std::byte> input, std::vector<std::byte>& out,
                               std::stop_token stop = {});

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
};

// A StreamEncoder over one liblzma encoder, writing into `out` through a buffer of its own.
// Set it up through stream() before the first write.
class LzmaStreamEncoder final : public StreamEncoder {
public:
    LzmaStreamEncoder(Writer& out, std::size_t buffer_size) : out_(out), buffer_(buffer_size) {}

    lzma_stream* stream() { return strm_.stream(); }

    IoResult<void> write(std::span<const std::byte> data) override {
        if (data.empty()) return {};
        return strm_.code(data, LZMA_RUN, out_, buffer_);
    }
    IoResult<void> finish() override { return strm_.code({}, LZMA_FINISH, out_, buffer_); }

private:
    Writer& out_;
    std::vector<std::byte> buffer_;
    LzmaEncodeStream strm_;
};

}  // namespace ravelbox
