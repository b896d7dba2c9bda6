/*
 * Decompresses .xz and legacy .lzma data by feeding liblzma from an input buffer. Opening sets up
 * a decoder without touching the source. The first read that wants bytes looks at the start of the
 * data and may replace that decoder with the multi-threaded one. From then on reads alternate
 * between refilling the buffer and running liblzma until there is output, an end or a failure, and
 * a failure is repeated by later reads.
 */
#include "decoders/lzma_decoder.h"

#include <lzma.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "common/workers.h"
#include "decoders/input_buffer.h"

namespace ravelbox {
namespace {

constexpr std::size_t kInputSize = 8 * 1024;
constexpr std::array<std::uint8_t, 6> kXzMagic = {0xFD, '7', 'z', 'X', 'Z', 0x00};

// liblzma's result as the failure a read reports; nullopt for the results that let it go on.
std::optional<IoError> lzma_failure(lzma_ret ret) {
    switch (ret) {
    case LZMA_OK:
    case LZMA_STREAM_END:
    case LZMA_GET_CHECK:
    // Lack of progress is not judged here: read looks at the bytes consumed and produced and at
    // whether the source has ended.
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

// A refused set-up is reported with liblzma's text but as kind other, whatever the result.
std::optional<IoError> setup_failure(lzma_ret ret) {
    auto failure = lzma_failure(ret);
    if (failure) return IoError::message(IoKind::Other, failure->text());
    return std::nullopt;
}

// An lzma_stream ended with its owner (ending one that was never set up is harmless).
class LzmaStream {
public:
    LzmaStream() = default;
    LzmaStream(const LzmaStream&) = delete;
    LzmaStream& operator=(const LzmaStream&) = delete;
    ~LzmaStream() { lzma_end(&strm_); }
    lzma_stream* get() { return &strm_; }
    lzma_stream& operator*() { return strm_; }

private:
    lzma_stream strm_ = LZMA_STREAM_INIT;
};

class LzmaDecoder final : public Reader {
public:
    LzmaDecoder(LzmaContainer container, std::unique_ptr<Reader> source, std::uint64_t memlimit)
        : source_(std::move(source)), input_(kInputSize), container_(container), memlimit_(memlimit) {}

    lzma_ret init() {
        if (container_ == LzmaContainer::Alone) return lzma_alone_decoder(strm_.get(), memlimit_);
        // The auto decoder tells .xz from .lzma by itself. With LZMA_CONCATENATED it does not
        // report the end of .xz data until it is given LZMA_FINISH, because another stream might
        // follow.
        return lzma_auto_decoder(strm_.get(), memlimit_, LZMA_CONCATENATED);
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (buf.empty() || ended_) return std::size_t{0};
        // Put off until now because the choice needs bytes from the source; a source error met
        // there is thus a read failure, not an open failure.
        if (!started_) {
            if (auto chosen = choose_decoder(); !chosen) return failure_.set(std::move(chosen.error()));
            started_ = true;
        }
        lzma_stream& s = *strm_;
        for (;;) {
            if (input_.empty() && !input_.source_ended()) {
                if (auto n = input_.refill(*source_); !n) return failure_.set(std::move(n.error()));
            }
            // True once the buffer is drained and the source has no more. It then stays true,
            // which liblzma needs: after LZMA_FINISH the action must not go back to LZMA_RUN.
            const bool source_ended = input_.source_ended() && input_.empty();
            s.next_in = input_.data();
            s.avail_in = input_.size();
            s.next_out = reinterpret_cast<std::uint8_t*>(buf.data());
            s.avail_out = buf.size();
            const std::size_t in_before = s.avail_in;
            const lzma_ret ret = lzma_code(&s, source_ended ? LZMA_FINISH : LZMA_RUN);
            const std::size_t consumed = in_before - s.avail_in;
            input_.consume(consumed);
            const std::size_t produced = buf.size() - s.avail_out;
            if (auto failure = lzma_failure(ret)) return failure_.set(std::move(*failure));
            if (ret == LZMA_STREAM_END) ended_ = true;
            // Zero is returned only at the end; without output before that, the loop tries again.
            if (produced > 0 || ended_) return produced;
            // liblzma has been told that no input is left, yet gave neither output nor an end, so
            // the data was cut short.
            if (source_ended) return failure_.set(IoError::unexpected_eof("premature eof"));
            // Input was at hand and there was room for output, but nothing moved; another turn
            // would repeat this without end.
            if (consumed == 0) return failure_.set(IoError::invalid_data("corrupt xz stream"));
        }
    }

private:
    // .xz data goes to liblzma's multi-threaded decoder, which gives the same bytes and spreads
    // the blocks of a large file over the processors; anything else (legacy .lzma under Xz) stays
    // with the decoder set up when the reader was opened.
    IoResult<void> choose_decoder() {
        if (container_ != LzmaContainer::Xz) return {};
        // A source may deliver fewer than six bytes at a time, so this gathers until the magic can
        // be compared or the source ends. The bytes stay in the buffer for the decoder.
        while (input_.size() < kXzMagic.size() && !input_.source_ended()) {
            if (auto n = input_.top_up(*source_); !n) return tl::unexpected(n.error());
        }
        if (input_.size() < kXzMagic.size() || std::memcmp(input_.data(), kXzMagic.data(), kXzMagic.size()) != 0)
            return {};
        lzma_mt mt{};
        mt.flags = LZMA_CONCATENATED;
        mt.threads = worker_count(UINT64_MAX, processors_for_process());
        // No timeout: lzma_code blocks until it has progress to show. With one it could return
        // LZMA_OK with nothing consumed or produced, which read would take for damaged or
        // truncated data.
        mt.timeout = 0;
        // The first limit makes liblzma use fewer threads to stay within it; the second makes
        // decoding fail when even one thread needs more.
        mt.memlimit_threading = memlimit_;
        mt.memlimit_stop = memlimit_;
        // Sets up the same lzma_stream again, which liblzma allows without lzma_end. It must
        // happen before the first lzma_code call, as the old decoder's progress would be lost.
        if (auto failure = setup_failure(lzma_stream_decoder_mt(strm_.get(), &mt))) return tl::unexpected(*failure);
        return {};
    }

    std::unique_ptr<Reader> source_;
    InputBuffer input_;
    LzmaStream strm_;
    StickyFailure failure_;
    LzmaContainer container_;
    std::uint64_t memlimit_;
    bool started_ = false;
    bool ended_ = false;
};

}  // namespace

std::uint64_t lzma_memory_limit() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    // Without an answer from the system, 1 GiB: more than any compression preset needs.
    if (pages <= 0 || page_size <= 0) return std::uint64_t{1} << 30;
    // Widened before multiplying so the product does not overflow a 32-bit long. 4194304 pages of
    // 4096 bytes are 16 GiB, giving a limit of 8 GiB.
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 2;
}

IoResult<std::unique_ptr<Reader>> open_lzma_decoder(LzmaContainer container, std::unique_ptr<Reader> source,
                                                    std::uint64_t memlimit) {
    auto decoder = std::make_unique<LzmaDecoder>(container, std::move(source), memlimit);
    // Also runs for .xz data that will later switch decoders, so a refused set-up shows when
    // opening.
    if (auto failure = setup_failure(decoder->init())) return tl::unexpected(std::move(*failure));
    return std::unique_ptr<Reader>(std::move(decoder));
}

}  // namespace ravelbox
