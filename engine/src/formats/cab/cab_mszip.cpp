#include "formats/cab/cab_mszip.h"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>
#include <string>

namespace ravelbox {
namespace {

// Room past the expected size, so that a block that decodes to more is told from one that fits.
constexpr std::size_t kSlack = 64;

std::string inflate_fault(int code) {
    switch (code) {
    case ISAL_INVALID_BLOCK: return "invalid deflate block";
    case ISAL_INVALID_SYMBOL: return "invalid deflate symbol";
    case ISAL_INVALID_LOOKBACK: return "distance too far back";
    default: return "deflate failure " + std::to_string(code);
    }
}

IoError mszip_fault(const std::string& text) { return IoError::invalid_data("MSZIP: " + text); }

}  // namespace

MszipDecoder::MszipDecoder() : state_(std::make_unique_for_overwrite<inflate_state>()) {
    history_.reserve(kHistorySize);
}

MszipDecoder::~MszipDecoder() = default;

IoResult<void> MszipDecoder::decode_block(std::span<const std::byte> data, std::size_t size,
                                          std::vector<std::byte>& block) {
    if (data.size() < 2 || data[0] != std::byte{'C'} || data[1] != std::byte{'K'})
        return tl::unexpected(IoError::invalid_data("bad MSZIP block"));
    const auto deflated = data.subspan(2);
    if (deflated.size() > UINT32_MAX) return tl::unexpected(mszip_fault("block too large"));

    inflate_state& s = *state_;
    isal_inflate_init(&s);
    s.crc_flag = ISAL_DEFLATE;
    s.hist_bits = 0;
    // Each block is a stream of its own that may copy from the output before it.
    if (!history_.empty()) {
        const int set = isal_inflate_set_dict(&s, reinterpret_cast<std::uint8_t*>(history_.data()),
                                              static_cast<std::uint32_t>(history_.size()));
        if (set != ISAL_DECOMP_OK) return tl::unexpected(mszip_fault(inflate_fault(set)));
    }
    block.resize(size + kSlack);
    s.next_in = const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(deflated.data()));
    s.avail_in = static_cast<std::uint32_t>(deflated.size());
    s.next_out = reinterpret_cast<std::uint8_t*>(block.data());
    s.avail_out = static_cast<std::uint32_t>(block.size());
    // One call decodes all it can: it stops at the stream's end, the input's or the output's.
    for (;;) {
        const std::uint32_t before_in = s.avail_in;
        const std::uint32_t before_out = s.avail_out;
        const int ret = isal_inflate(&s);
        if (ret < 0) return tl::unexpected(mszip_fault(inflate_fault(ret)));
        if (s.block_state == ISAL_BLOCK_FINISH || s.avail_out == 0 || s.avail_in == 0) break;
        if (s.avail_in == before_in && s.avail_out == before_out) break;
    }
    const std::size_t produced = block.size() - s.avail_out;
    if (s.block_state != ISAL_BLOCK_FINISH && s.avail_out != 0)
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
