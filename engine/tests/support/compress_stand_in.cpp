// Stand-ins for the compress job's buffered output and input opening, so the archive writers can
// be tested before the job itself lands. Removed once the engine has its own.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "compress/buffered_output.h"
#include "compress/encode_input.h"

namespace ravelbox {

BufferedOutput::BufferedOutput(UniqueFd file) : file_(std::move(file)) { buffer_.reserve(kOutputBufferSize); }

IoResult<void> BufferedOutput::write(std::span<const std::byte> data) {
    position_ += data.size();
    if (buffer_.size() + data.size() > kOutputBufferSize)
        if (auto r = flush(); !r) return r;
    if (data.size() >= kOutputBufferSize) {
        while (!data.empty()) {
            const ssize_t n = ::write(file_.get(), data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return tl::unexpected(IoError::last_os_error());
            }
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }
    buffer_.insert(buffer_.end(), data.begin(), data.end());
    return {};
}

IoResult<void> BufferedOutput::flush() {
    std::span<const std::byte> data = buffer_;
    while (!data.empty()) {
        const ssize_t n = ::write(file_.get(), data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        data = data.subspan(static_cast<std::size_t>(n));
    }
    buffer_.clear();
    return {};
}

IoResult<void> BufferedOutput::write_at(std::uint64_t offset, std::span<const std::byte> data) {
    if (auto r = flush(); !r) return r;
    while (!data.empty()) {
        const ssize_t n = ::pwrite(file_.get(), data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        data = data.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

IoResult<void> BufferedOutput::close() {
    if (auto r = flush(); !r) return r;
    if (::close(file_.release()) != 0) return tl::unexpected(IoError::last_os_error());
    return {};
}

std::optional<InputReader> open_input(EncodeInput& input, const CompressItem& item) {
    const int fd = ::open(item.source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        input.skipped += 1;
        input.progress->done.fetch_add(item.size);
        return std::nullopt;
    }
    InputReader reader;
    reader.progress = input.progress;
    reader.file = UniqueFd(fd);
    reader.remaining = item.size;
    return reader;
}

}  // namespace ravelbox
