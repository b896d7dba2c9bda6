#include "formats/cab/cab_mszip.h"

#include <algorithm>
#include <climits>
#include <string>

namespace ravelbox {
namespace {

// Room past the expected size, so that a block that decodes to more is told from one that fits.
constexpr std::size_t kSlack = 64;

IoError mszip_fault(const std::string& text) { return IoError::invalid_data("MSZIP: " + text); }

}  // namespace

MszipDecoder::MszipDecoder() {
    history_.reserve(kHistorySize);
}

MszipDecoder::~MszipDecoder() = default;

IoResult<void> MszipDecoder::decode_block(std::span<const std::byte> data, std::size_t size,
                                          std::vector<std::byte>& block) {
    if (data.size() < 2 || data[0] != std::byte{'C'} || data[1] != std::byte{'K'})
        return tl::unexpected(IoError::invalid_data("bad MSZIP block"));
    const auto deflated = data.subspan(2);
    if (deflated.size() > UINT32_MAX) return tl::unexpected(mszip_fault("block too large"));

    inflater_.reset();
    // Each block is a stream of its own that may copy from the output before it.
    if (const int set = inflater_.set_dictionary(history_); set != 0)
        return tl::unexpected(mszip_fault(inflate_fault_text(set)));
    block.resize(size + kSlack);
    auto in = std::span(reinterpret_cast<const std::uint8_t*>(deflated.data()), deflated.size());
    std::span<std::byte> out(block);
    std::size_t produced = 0;
    // Runs until the stream's end, the input's or the output's, or until nothing moves.
    Inflater::Status status = Inflater::Status::Running;
    for (;;) {
        const Inflater::Step step = inflater_.run(in, out.subspan(produced));
        if (step.status == Inflater::Status::Corrupt) return tl::unexpected(mszip_fault(inflate_fault_text(step.code)));
        in = in.subspan(step.consumed);
        produced += step.produced;
        status = step.status;
        if (status == Inflater::Status::Ended || produced == out.size() || in.empty()) break;
        if (step.consumed == 0 && step.produced == 0) break;
    }
    if (status != Inflater::Status::Ended && produced != out.size())
        return tl::unexpected(mszip_fault("incomplete deflate stream"));
    if (produced != size) return tl::unexpected(IoError::invalid_data("MSZIP block has the wrong size"));
    block.resize(size);

    // Keep the last 32 KiB of output for the next block.
    if (size >= kHistorySize) {
        history_.assign(block.end() - static_cast<std::ptrdiff_t>(kHistorySize), block.end());
    } else {
        const std::size_t keep = std::min(history_.size(), kHistorySize - size);
        history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(keep));
        history_.insert(history_.end(), block.begin(), block.end());
    }
    return {};
}

}  // namespace ravelbox
