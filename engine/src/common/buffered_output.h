// The 1 MiB buffered writer every target writes its archive through, over the ".part" file.
#pragma once

#include <cstdint>
#include <vector>

#include "common/unique_fd.h"
#include "common/writer.h"

namespace ravelbox {

inline constexpr std::size_t kOutputBufferSize = 1'048'576;

class BufferedOutput final : public Writer {
public:
    explicit BufferedOutput(UniqueFd file);
    IoResult<void> write(std::span<const std::byte> data) override;
    // Writes out what is buffered (an interrupted write is retried).
    IoResult<void> flush();
    // Bytes written so far, buffered ones included.
    std::uint64_t position() const { return position_; }
    // Flushes, then writes `data` at `offset` without moving the end of the stream (for headers
    // that are known only once the archive is complete).
    IoResult<void> write_at(std::uint64_t offset, std::span<const std::byte> data);
    // Flushes and closes the file; close failures are reported.
    IoResult<void> close();

private:
    UniqueFd file_;
    std::vector<std::byte> buffer_;
    std::uint64_t position_ = 0;
};

}  // namespace ravelbox
