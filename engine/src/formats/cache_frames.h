// The stream cache's file: the decoded stream cut into chunks of a fixed size, each compressed
// into a zstd frame of its own. Independent frames let several threads compress while the listing
// reads on, and several threads decode ahead of an extraction, where one long frame would keep
// both sides to a single core.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

#include "common/reader.h"
#include "common/unique_fd.h"
#include "ravelbox/progress.h"

namespace ravelbox {

// Where one chunk's frame lies in the cache file.
struct CacheFrame {
    std::uint64_t offset = 0;
    std::uint32_t packed = 0;  // the frame's length in the file
    std::uint32_t size = 0;    // the chunk's decoded length
};

// The frames of a finished cache, in stream order.
struct CacheFrames {
    UniqueFd fd;
    std::vector<CacheFrame> frames;
    std::uint64_t decoded_size = 0;
};

// Takes the decoded stream in pieces of any size and appends compressed frames to `fd` on
// `workers` threads (on the caller's thread when 0), never writing more than `limit` bytes. A
// failure or the limit gives the cache up: everything is dropped and nothing more is taken.
class CacheFrameWriter {
public:
    static constexpr std::size_t kChunk = 1 << 20;

    CacheFrameWriter(UniqueFd fd, std::uint64_t limit, int level, unsigned workers);
    // Stops the workers after the frame each is on.
    ~CacheFrameWriter();
    CacheFrameWriter(const CacheFrameWriter&) = delete;
    CacheFrameWriter& operator=(const CacheFrameWriter&) = delete;

    bool alive() const;
    // Waits while many chunks wait for a worker, so that memory stays bounded.
    void append(std::span<const std::byte> data);
    // Compresses what is left and waits for every frame; nothing when the cache was given up.
    std::optional<CacheFrames> finish();

private:
    struct Task {
        std::size_t index;
        std::vector<std::byte> chunk;
    };
    struct Compressor;

    void submit_current();
    void work(std::stop_token stop);
    // Compresses one chunk and appends its frame; false gives the cache up.
    bool store(Compressor& compressor, std::size_t index, std::span<const std::byte> chunk);
    void give_up_locked();

    const std::uint64_t limit_;
    const int level_;
    std::unique_ptr<Compressor> inline_;  // with no workers
    std::vector<std::byte> current_;
    std::size_t next_index_ = 0;
    std::uint64_t decoded_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    UniqueFd fd_;           // moved out when the cache is given up
    UniqueFd given_up_fd_;  // kept open until the workers have stopped
    std::uint64_t end_ = 0;
    std::vector<CacheFrame> frames_;
    std::deque<Task> queue_;
    std::vector<std::vector<std::byte>> spare_;
    std::size_t busy_ = 0;
    std::size_t max_queued_ = 0;
    std::vector<std::jthread> threads_;  // last: stopped and joined first
};

// Reads a finished cache back as one stream, decoding the frames a few ahead on `threads`
// threads (on the reader's own thread when 0). Fails with "cancelled" once the job's cancel flag
// is set; a frame that does not decode to its recorded size fails the read.
class CacheFrameReader final : public Reader {
public:
    CacheFrameReader(int fd, const std::vector<CacheFrame>& frames, JobProgress& progress, unsigned threads);
    ~CacheFrameReader() override;
    CacheFrameReader(const CacheFrameReader&) = delete;
    CacheFrameReader& operator=(const CacheFrameReader&) = delete;

    IoResult<std::size_t> read(std::span<std::byte> buf) override;

private:
    struct Slot {
        enum class State : std::uint8_t { Free, Decoding, Ready };
        State state = State::Free;
        std::vector<std::byte> bytes;
        std::optional<IoError> failure;
    };
    struct Decompressor;

    IoResult<void> decode(Decompressor& d, std::size_t index, std::vector<std::byte>& out) const;
    void work(std::stop_token stop);

    const int fd_;
    const std::vector<CacheFrame>& frames_;
    JobProgress& progress_;
    std::unique_ptr<Decompressor> inline_;  // with no threads

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Slot> slots_;    // frame i decodes into slots_[i % slots_.size()]
    std::size_t current_ = 0;    // the frame being read
    std::size_t claimed_ = 0;    // frames handed to a thread so far
    std::size_t pos_ = 0;        // within the current frame
    bool holding_ = false;       // the current frame's slot is ready and the reader's
    std::vector<std::jthread> threads_;  // last: stopped and joined first
};

}  // namespace ravelbox
