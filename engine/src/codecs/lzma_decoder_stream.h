// liblzma's decoding stream behind one owner, the one step every lzma decoder here drives it by,
// and liblzma's results as the failures those decoders report.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "codecs/lzma_allocator.h"
#include "ravelbox/error.h"

namespace ravelbox {

// liblzma's result as the failure a read reports; nothing for the results that let it go on.
std::optional<IoError> lzma_failure(lzma_ret ret);
// A refused set-up: liblzma's text, but as kind Other whatever the result.
std::optional<IoError> lzma_setup_failure(lzma_ret ret);

// An lzma_stream ended with its owner (ending one that was never set up is harmless), and the
// allocator it was given, which lives as long as the stream.
class LzmaDecoderStream {
public:
    LzmaDecoderStream() = default;
    ~LzmaDecoderStream() { lzma_end(&strm_); }
    LzmaDecoderStream(const LzmaDecoderStream&) = delete;
    LzmaDecoderStream& operator=(const LzmaDecoderStream&) = delete;

    // For liblzma's set-up calls (lzma_raw_decoder, lzma_block_decoder, ...), which end a decoder
    // set up before on the same stream and reuse what memory they can of it.
    lzma_stream* get() { return &strm_; }

    // Ends the decoder and gives its memory back; the next set-up starts afresh.
    void end() {
        lzma_end(&strm_);
        strm_ = LZMA_STREAM_INIT;
        if (allocator_) strm_.allocator = allocator_->get();
    }

    // From now on the stream's memory comes from `allocator`, ending the decoder set up before too.
    void use_allocator(std::unique_ptr<RecyclingLzmaAllocator> allocator) {
        allocator_ = std::move(allocator);
        strm_.allocator = allocator_->get();
    }

    // One call of the decoder: takes from the front of `in`, writes into the front of `out`, and
    // moves both past what it used.
    lzma_ret step(std::span<const std::uint8_t>& in, std::span<std::uint8_t>& out, lzma_action action) {
        strm_.next_in = in.data();
        strm_.avail_in = in.size();
        strm_.next_out = out.data();
        strm_.avail_out = out.size();
        const lzma_ret ret = lzma_code(&strm_, action);
        in = in.last(strm_.avail_in);
        out = out.last(strm_.avail_out);
        return ret;
    }

    // What the decoder takes, or for a refused stream what it would have needed.
    std::uint64_t memory_use() const { return lzma_memusage(&strm_); }

private:
    std::unique_ptr<RecyclingLzmaAllocator> allocator_;
    lzma_stream strm_ = LZMA_STREAM_INIT;
};

}  // namespace ravelbox
