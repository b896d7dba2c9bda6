#include "common/source_reader.h"

#include "common/memory_limit.h"

namespace ravelbox {

IoResult<std::size_t> SourceReader::read(std::span<std::byte> buf) {
    if (progress_.cancelled()) return tl::unexpected(IoError::cancelled());
    auto n = inner_->read(buf);
    if (n && counting_) {
        bytes_read_ += *n;
        progress_.done.store(bytes_read_, std::memory_order_relaxed);
    }
    return n;
}

EngineError corrupt_or_cancelled(const JobProgress& progress, IoError err) {
    if (progress.cancelled()) return EngineError::cancelled();
    if (auto limit = limit_exceeded_of(err)) return std::move(*limit);
    return EngineError::corrupt(err.text());
}

}  // namespace ravelbox
