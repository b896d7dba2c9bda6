#include "codecs/bzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>

#include "codecs/input_buffer.h"

namespace ravelbox {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;

IoError bz_out_of_memory() { return IoError::message(IoKind::Other, "bzip2: out of memory"); }

// One bzip2 decompression stream, ended with its owner; restarted for each concatenated stream.
class Bz2Stream {
public:
    Bz2Stream() = default;
    Bz2Stream(const Bz2Stream&) = delete;
    Bz2Stream& operator=(const Bz2Stream&) = delete;
    ~Bz2Stream() { end(); }
    bool start() {
        end();
        bz_ = bz_stream{};
        ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
        return ready_;
    }
    bz_stream& get() { return bz_; }

private:
    void end() {
        if (ready_) BZ2_bzDecompressEnd(&bz_);
        ready_ = false;
    }
    bz_stream bz_{};
    bool ready_ = false;
};

class Bzip2Decoder final : public Reader {
public:
    Bzip2Decoder(std::unique_ptr<Reader> source, FaultWording wording)
        : source_(std::move(source)), input_(kInputSize), wording_(std::move(wording)) {}

    bool init() { return stream_.start(); }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        if (buf.empty() || finished_) return std::size_t{0};
        const std::size_t room = std::min<std::size_t>(buf.size(), UINT_MAX);
        for (;;) {
            if (input_.empty() && !output_full_) {
                auto n = input_.refill(*source_);
                if (!n) return failure_.set(std::move(n.error()));
                if (*n == 0) {
                    if (between_streams_) {
                        finished_ = true;
                        return std::size_t{0};
                    }
                    return failure_.set(
                        wording_.truncated_or(IoError::unexpected_eof("decompression not finished but EOF reached")));
                }
            }
            if (between_streams_) {
                // More bytes after a complete stream: they must be another stream.
                if (!stream_.start()) return failure_.set(bz_out_of_memory());
                between_streams_ = false;
            }
            bz_stream& bz = stream_.get();
            bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(input_.data()));
            bz.avail_in = static_cast<unsigned>(std::min<std::size_t>(input_.size(), UINT_MAX));
            bz.next_out = reinterpret_cast<char*>(buf.data());
            bz.avail_out = static_cast<unsigned>(room);
            const unsigned in_before = bz.avail_in;
            const int ret = BZ2_bzDecompress(&bz);
            input_.consume(in_before - bz.avail_in);
            const std::size_t produced = room - bz.avail_out;
            output_full_ = bz.avail_out == 0;
            switch (ret) {
            case BZ_OK: break;
            case BZ_STREAM_END:
                between_streams_ = true;
                output_full_ = false;
                break;
            case BZ_DATA_ERROR_MAGIC:
                return failure_.set(wording_.corrupt_or(IoError::message(IoKind::InvalidInput, "bzip2: bz2 header missing")));
            case BZ_DATA_ERROR: return failure_.set(invalid_data());
            case BZ_MEM_ERROR: return failure_.set(bz_out_of_memory());
            default: return failure_.set(IoError::message(IoKind::Other, "bzip2: unexpected decoder state"));
            }
            if (produced > 0) return produced;
            if (ret == BZ_OK && !output_full_ && in_before == bz.avail_in && !input_.empty())
                return failure_.set(invalid_data());
        }
    }

private:
    IoError invalid_data() const { return wording_.corrupt_or(IoError::message(IoKind::InvalidInput, "bzip2: invalid data")); }

    std::unique_ptr<Reader> source_;
    InputBuffer input_;
    FaultWording wording_;
    Bz2Stream stream_;
    StickyFailure failure_;
    bool between_streams_ = false;
    bool output_full_ = false;
    bool finished_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> open_bzip2_decoder(std::unique_ptr<Reader> source, FaultWording wording) {
    auto decoder = std::make_unique<Bzip2Decoder>(std::move(source), std::move(wording));
    if (!decoder->init()) return tl::unexpected(bz_out_of_memory());
    return std::unique_ptr<Reader>(std::move(decoder));
}

}  // namespace ravelbox
