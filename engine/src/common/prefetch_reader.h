// A reader that runs another one on a thread of its own, a few chunks ahead of its consumer, so
// that decoding an archive overlaps with writing what was decoded.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/reader.h"

namespace ravelbox {

class PrefetchReader final : public Reader {
public:
    // Takes over `inner`, which from now on is read only by the prefetching thread. Memory stays
    // at `depth` chunks of `chunk` bytes whatever the stream's size.
    explicit PrefetchReader(std::unique_ptr<Reader> inner, std::size_t chunk = 1 << 20, std::size_t depth = 4);
    // Stops the thread (it ends after the read it is in) and waits for it.
    ~PrefetchReader() override;
    PrefetchReader(const PrefetchReader&) = delete;
    PrefetchReader& operator=(const PrefetchReader&) = delete;

    // The bytes in the inner stream's order; its failure comes where it happened, after the bytes
    // read before it.
    IoResult<std::size_t> read(std::span<std::byte> buf) override;

private:
    void run(std::stop_token stop);

    std::unique_ptr<Reader> inner_;
    const std::size_t chunk_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    // A chunk's buffer keeps its full length once made, so that reusing it costs no clearing;
    // `size` says how much of it holds the stream.
    struct Chunk {
        std::vector<std::byte> bytes;
        std::size_t size = 0;
    };

    std::deque<Chunk> full_;     // filled chunks, oldest first
    std::vector<Chunk> spare_;   // emptied chunks, for reuse
    std::optional<IoError> failure_;
    bool ended_ = false;
    Chunk current_;  // the consumer's chunk
    std::size_t pos_ = 0;
    std::jthread thread_;  // last: started once everything above exists
};

}  // namespace ravelbox
