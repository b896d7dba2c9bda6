/*
 * Decodes raw deflate data with ISA-L in two layers. The lower one wraps the library state and
 * makes one decoding step per call, reporting how much input it took, how much output it made and
 * whether the stream goes on, ended or broke. The reader above it loops over such steps, refilling
 * its input buffer from the source when the decoder has run dry, until it has bytes to return, the
 * stream ends or a failure is kept.
 */
#include "codecs/inflate.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>

#include "codecs/input_buffer.h"

namespace ravelbox {

// The state is allocated uninitialised, so reset must run before anything reads it.
Inflater::Inflater() : state_(std::make_unique_for_overwrite<inflate_state>()) { reset(); }

Inflater::~Inflater() = default;

void Inflater::reset() {
    // Comes first because it puts the fields set below back to their defaults.
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_DEFLATE;
    state_->hist_bits = 0;  // the full 32 KiB window
}

int Inflater::set_dictionary(std::span<const std::byte> history) {
    // No history counts as success, and the library is not called.
    if (history.empty()) return ISAL_DECOMP_OK;
    return isal_inflate_set_dict(state_.get(), const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(history.data())),
                                 static_cast<std::uint32_t>(std::min<std::size_t>(history.size(), UINT32_MAX)));
}

std::string inflate_fault_text(int code) {
    switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid deflate block";
    case ISAL_INVALID_SYMBOL: return "invalid deflate symbol";
    case ISAL_INVALID_LOOKBACK: return "distance too far back";
    default: return "deflate failure " + std::to_string(code);
    }
}

Inflater::Step Inflater::run(std::span<const std::uint8_t> in, std::span<std::byte> out) {
    inflate_state& s = *state_;
    // ISA-L counts in 32 bits, so a larger span is handled only in part; the step's counts tell
    // the caller where to go on.
    const auto in_size = static_cast<std::uint32_t>(std::min<std::size_t>(in.size(), UINT32_MAX));
    const auto out_size = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), UINT32_MAX));
    s.next_in = const_cast<std::uint8_t*>(in.data());
    s.avail_in = in_size;
    s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    s.avail_out = out_size;
    const int ret = isal_inflate(&s);
    // The library lowers the avail counts as it works: 100 bytes offered with 30 left means 70
    // consumed.
    Step step{in_size - s.avail_in, out_size - s.avail_out, Status::Running};
    if (ret < 0) {
        step.status = Status::Corrupt;
        step.code = ret;
    }
    else if (s.block_state == ISAL_BLOCK_FINISH) step.status = Status::Ended;
    return step;
}

std::size_t Inflater::read_ahead(std::array<std::uint8_t, 8>& out) const {
    // The bit buffer holds the rest of the stream's last byte, then whole bytes read ahead.
    const auto bits = static_cast<unsigned>(std::max<std::int32_t>(state_->read_in_length, 0));
    // With 19 bits held, the low 3 belong to the stream's last byte and are shifted out, leaving 2
    // whole bytes.
    const std::size_t count = std::min<std::size_t>(bits / 8, out.size());
    const std::uint64_t ahead = state_->read_in >> (bits % 8);
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<std::uint8_t>(ahead >> (8 * i));
    return count;
}

namespace {

constexpr std::size_t kInputSize = 128 * 1024;

class InflateReader final : public Reader {
public:
    InflateReader(std::unique_ptr<Reader> packed, FaultWording wording)
        : packed_(std::move(packed)), input_(kInputSize), wording_(std::move(wording)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (failure_.failed()) return failure_.get();
        // An empty buffer must stop here, since without room for output the loop would take a lack
        // of progress for damage.
        if (ended_ || buf.empty()) return std::size_t{0};
        for (;;) {
            // The inflater is asked before the source: when the last read filled the caller's
            // buffer it may still hold output of input it has taken, possibly all there is.
            const auto step = inflater_.run(std::span(input_.data(), input_.size()), buf);
            input_.consume(step.consumed);
            if (step.status == Inflater::Status::Corrupt)
                return failure_.set(wording_.corrupt_or(IoError::invalid_data("corrupt deflate stream")));
            if (step.status == Inflater::Status::Ended) {
                // Later reads give 0; input behind the stream's end is left unread in the buffer.
                ended_ = true;
                return step.produced;
            }
            // A count of 0 would look like the end to the caller, so the loop goes on until there
            // is output.
            if (step.produced > 0) return step.produced;
            if (!input_.empty()) {
                // With input and room for output the inflater always moves; standing still is a fault.
                if (step.consumed == 0)
                    return failure_.set(wording_.corrupt_or(IoError::invalid_data("corrupt deflate stream")));
                continue;
            }
            // Reached only with no input left and nothing more coming out, so a source that has
            // ended means the stream was cut short.
            if (input_.source_ended())
                return failure_.set(wording_.truncated_or(IoError::unexpected_eof("incomplete deflate stream")));
            // Refilling discards the buffer's contents, which is why it waits until they are used
            // up.
            if (auto n = input_.refill(*packed_); !n) return failure_.set(std::move(n.error()));
        }
    }

private:
    std::unique_ptr<Reader> packed_;
    InputBuffer input_;
    Inflater inflater_;
    FaultWording wording_;
    StickyFailure failure_;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Reader> make_inflate_reader(std::unique_ptr<Reader> packed, FaultWording wording) {
    return std::make_unique<InflateReader>(std::move(packed), std::move(wording));
}

}  // namespace ravelbox
