/*
 * Serves reads by shrinking a borrowed span from the front; a stored failure comes out only once
 * the span is empty, and then on every read.
 */
#include "formats/file_data.h"

#include <algorithm>
#include <cstring>

namespace ravelbox {

IoResult<std::size_t> BufferReader::read(std::span<std::byte> buf) {
    if (bytes_.empty() && failure_) return tl::unexpected(*failure_);
    const std::size_t n = std::min(buf.size(), bytes_.size());
    if (n > 0) std::memcpy(buf.data(), bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return n;
}

}  // namespace ravelbox
