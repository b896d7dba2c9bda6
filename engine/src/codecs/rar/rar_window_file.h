// One file's stretch of a window, for the decoders that write straight into it (1.5 and 2.0):
// reading hands out what is decoded and asks the decoder for more, never so far ahead that it
// would overwrite a byte not yet handed out. A failure stays: every later read gives it again.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "codecs/rar/rar_window.h"
#include "common/reader.h"

namespace ravelbox::rar {

class RarWindowFile {
public:
    // The file starts at the window's next byte and holds `size` bytes.
    void begin(const RarWindow& window, std::uint64_t size) {
        start_ = handed_ = window.written();
        size_ = size;
        produced_ = 0;
        failure_.reset();
    }

    bool complete() const { return produced_ == size_; }

    // `decode(limit)` decodes until the window holds position `limit` or a little past it, by at
    // most `max_match` bytes; it decodes no more than `run` bytes between hand-outs.
    template <class Decode>
    IoResult<std::size_t> read(const RarWindow& window, std::uint32_t max_match, std::uint64_t run,
                               std::span<std::byte> out, Decode&& decode) {
        if (failure_) return tl::unexpected(*failure_);
        std::size_t done = 0;
        while (done < out.size() && produced_ < size_) {
            const std::uint64_t ready = std::min(window.written(), start_ + size_);
            if (ready > handed_) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - done, ready - handed_));
                window.read(handed_, out.subspan(done, n));
                handed_ += n;
                done += n;
                produced_ += n;
                continue;
            }
            // Everything decoded has been handed out, so the window may fill up to its size less
            // one match before a byte not yet handed out would be overwritten.
            const std::uint64_t limit = std::min({handed_ + window.size() - max_match, handed_ + run, start_ + size_});
            if (auto more = decode(limit); !more) {
                failure_ = std::move(more.error());
                if (done > 0) break;  // the failure comes with the next read
                return tl::unexpected(*failure_);
            }
        }
        return done;
    }

private:
    std::uint64_t start_ = 0;   // window position of the file's first byte
    std::uint64_t handed_ = 0;  // window position of the first byte not yet handed out
    std::uint64_t size_ = 0;
    std::uint64_t produced_ = 0;
    std::optional<IoError> failure_;
};

}  // namespace ravelbox::rar
