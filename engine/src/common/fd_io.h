// Whole writes and interrupted-safe reads on a raw file descriptor.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ravelbox/error.h"

namespace ravelbox {

// Writes all of `data`, going on after short writes and signals.
inline IoResult<void> write_all(int fd, std::span<const std::byte> data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        if (n == 0) return tl::unexpected(IoError::of_kind(IoKind::Other));
        data = data.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

// Writes all of `data` at `offset`, going on after short writes and signals.
inline IoResult<void> pwrite_all(int fd, std::uint64_t offset, std::span<const std::byte> data) {
    while (!data.empty()) {
        const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(IoError::last_os_error());
        }
        if (n == 0) return tl::unexpected(IoError::of_kind(IoKind::Other));
        data = data.subspan(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

// One read of at most `buffer.size()` bytes (0 at the end of the file), repeated when a signal
// interrupts it.
inline IoResult<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return tl::unexpected(IoError::last_os_error());
    }
}

// Fills all of `out` from `offset` on, going on after short reads and signals; false on a failure
// or when the file ends first.
inline bool pread_full(int fd, std::uint64_t offset, std::span<std::byte> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace ravelbox
