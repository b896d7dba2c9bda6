#include "common/buffered_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fd_io.h"

namespace ravelbox {

BufferedOutput::BufferedOutput(UniqueFd file) : file_(std::move(file)) { buffer_.reserve(kOutputBufferSize); }

IoResult<void> BufferedOutput::write(std::span<const std::byte> data) {
    if (!file_) return tl::unexpected(IoError::from_errno(EBADF));
    if (buffer_.size() + data.size() > kOutputBufferSize) {
        if (auto ok = flush(); !ok) return ok;
        // A piece as large as the buffer gains nothing from a copy.
        if (data.size() >= kOutputBufferSize) {
            if (auto ok = write_all(file_.get(), data); !ok) return ok;
            position_ += data.size();
            return {};
        }
    }
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    position_ += data.size();
    return {};
}

IoResult<void> BufferedOutput::flush() {
    if (buffer_.empty()) return {};
    if (!file_) return tl::unexpected(IoError::from_errno(EBADF));
    auto ok = write_all(file_.get(), buffer_);
    buffer_.clear();
    return ok;
}

IoResult<void> BufferedOutput::write_at(std::uint64_t offset, std::span<const std::byte> data) {
    if (auto ok = flush(); !ok) return ok;
    if (offset > position_ || data.size() > position_ - offset) return tl::unexpected(IoError::from_errno(EINVAL));
    return pwrite_all(file_.get(), offset, data);
}

IoResult<void> BufferedOutput::close() {
    if (!file_) return {};
    auto flushed = flush();
    // close() reports late write failures (for instance on network file systems).
    const int rc = ::close(file_.release());
    if (!flushed) return flushed;
    if (rc != 0 && errno != EINTR) return tl::unexpected(IoError::last_os_error());
    return {};
}

}  // namespace ravelbox
