/*
 * Decompresses back-to-back bzip2 streams on demand, pulling packed bytes from another reader.
 * Each read refills the input buffer when needed, lets libbz2 write straight into the caller's
 * buffer, and drops the packed bytes it took. A source that ends between streams is a normal end;
 * one that ends inside a stream, or before the first, is an error.
 */
#include "codecs/bzip2.h"

#include <algorithm>
#include <climits>

#include "codecs/bz_decompressor.h"
#include "codecs/input_buffer.h"

namespace ravelbox {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;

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
            // A step that filled the caller's buffer may have left decoded bytes inside libbz2, so
            // it is called again before more input is asked for. Otherwise a source already at its
            // end would be reported as truncated.
            if (input_.empty() && !output_full_) {
                auto n = input_.refill(*source_);
                if (!n) return failure_.set(std::move(n.error()));
                if (*n == 0) {
                    if (between_streams_) {
                        finished_ = true;
                        return std::size_t{0};
                    }
                    return failure_.set(bz_truncated(wording_));
                }
            }
            if (between_streams_) {
                // More bytes after a complete stream: they must be another stream.
                if (!stream_.start()) return failure_.set(bz_failure(BzStatus::NoMemory, wording_));
                between_streams_ = false;
            }
            stream_.give_input({input_.data(), input_.size()});
            const std::size_t in_before = stream_.input_left();
            const BzStep step = stream_.step({reinterpret_cast<std::uint8_t*>(buf.data()), room});
            const std::size_t consumed = in_before - stream_.input_left();
            input_.consume(consumed);
            output_full_ = step.produced == room;
            if (step.status == BzStatus::StreamEnd) {
                between_streams_ = true;
                // The finished stream holds nothing more. Left set after an exact fill, this would
                // skip the refill and start a new stream on no input, turning a normal end into
                // truncation.
                output_full_ = false;
            } else if (step.status != BzStatus::Ok) {
                return failure_.set(bz_failure(step.status, wording_));
            }
            if (step.produced > 0) return step.produced;
            // No progress with input and room both at hand would repeat forever, so it counts as
            // damage.
            if (step.status == BzStatus::Ok && !output_full_ && consumed == 0 && !input_.empty())
                return failure_.set(bz_failure(BzStatus::Damaged, wording_));
        }
    }

private:
    std::unique_ptr<Reader> source_;
    InputBuffer input_;
    FaultWording wording_;
    BzDecompressor stream_;
    StickyFailure failure_;
    bool between_streams_ = false;
    bool output_full_ = false;
    bool finished_ = false;
};

}  // namespace

IoResult<std::unique_ptr<Reader>> open_bzip2_decoder(std::unique_ptr<Reader> source, FaultWording wording) {
    auto decoder = std::make_unique<Bzip2Decoder>(std::move(source), std::move(wording));
    if (!decoder->init()) return tl::unexpected(bz_failure(BzStatus::NoMemory, {}));
    return std::unique_ptr<Reader>(std::move(decoder));
}

}  // namespace ravelbox
