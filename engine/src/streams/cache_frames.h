// The stream cache's file: the decoded stream cut into chunks of a fixed size, each kept as it is
// or compressed into an LZ4 block of its own (a frame here). Independent frames let several threads compress while the listing
// reads on, and several threads decode ahead of an extraction, where one long frame would keep
// both sides to a single core.
#pragma once

#include <atomic>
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
    std::uint32_t packed = 0;  // the frame's length in the file; equal to `size` when kept as it is
    std::uint32_t size = 0;    // the chunk's decoded length
};

// The frames of a finished cache, in stream order.
struct CacheFrames {
    UniqueFd fd;
    std::vector<CacheFrame> frames;
    std::uint64_t decoded_size = 0;
};

// The codec state of one thread that makes frames, and of one that decodes them.
class FrameCompressor {
public:
    FrameCompressor();
    ~FrameCompressor();
    FrameCompressor(const FrameCompressor&) = delete;
    FrameCompressor& operator=(const FrameCompressor&) = delete;

private:
    friend class CacheFile;
    struct State;
    std::unique_ptr<State> state_;
};

class FrameDecompressor {
public:
    FrameDecompressor();
    ~FrameDecompressor();
    FrameDecompressor(const FrameDecompressor&) = delete;
    FrameDecompressor& operator=(const FrameDecompressor&) = delete;

private:
    friend IoResult<void> decode_frame(int, const CacheFrame&, FrameDecompressor&, std::span<std::byte>);
    struct State;
    std::unique_ptr<State> state_;
};

// The cache file that frames are appended to, from any number of threads. Never more than
// `limit` bytes: past it, or after a failed write, the cache is given up and takes nothing more.
// The first `raw_budget` bytes of chunks are kept as they are, which costs no processor time while
// the page cache can hold them; the rest are compressed. A chunk that does not compress is kept
// as it is either way.
// The descriptor stays open until it is released, so that a thread's late write can never land
// in another file opened meanwhile under the same number.
class CacheFile {
public:
    static constexpr std::size_t kChunk = 1 << 20;

    // `acceleration`: LZ4's, 1 for its usual speed, higher for faster and larger frames.
    CacheFile(UniqueFd fd, std::uint64_t limit, int acceleration, std::uint64_t raw_budget = 0)
        : fd_(std::move(fd)), limit_(limit), acceleration_(acceleration), raw_left_(raw_budget) {}

    // Compresses `chunk` (at most kChunk bytes) into a frame and appends it; where it lies, or
    // nothing once the cache is given up.
    std::optional<CacheFrame> append(FrameCompressor& compressor, std::span<const std::byte> chunk);
    void give_up();
    bool alive() const;
    // For reading frames back while others are still appended.
    int fd() const { return fd_.get(); }
    // The file, once nothing appends to it any more; empty when the cache was given up.
    UniqueFd release();

private:
    // Takes `n` bytes from what may still be kept as it is; false when too little is left.
    bool take_raw(std::uint64_t n);

    mutable std::mutex mutex_;
    UniqueFd fd_;
    bool given_up_ = false;
    std::uint64_t end_ = 0;
    const std::uint64_t limit_;
    const int acceleration_;
    std::atomic<std::uint64_t> raw_left_;
};

// Decodes one frame into `out`, which holds exactly the frame's decoded size; a frame that
// does not decode to that size is damage.
IoResult<void> decode_frame(int fd, const CacheFrame& frame, FrameDecompressor& d, std::span<std::byte> out);

// Takes the decoded stream in pieces of any size and appends compressed frames to `file` on
// `workers` threads (on the caller's thread when 0). A failure or the file's limit gives the cache
// up: everything is dropped and nothing more is taken.
class CacheFrameWriter {
public:
    static constexpr std::size_t kChunk = CacheFile::kChunk;

    CacheFrameWriter(std::unique_ptr<CacheFile> file, unsigned workers);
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
    void submit_current();
    void work(std::stop_token stop);
    // Compresses one chunk and records its frame; false when the cache is given up.
    bool store(FrameCompressor& compressor, std::size_t index, std::span<const std::byte> chunk);

    const std::unique_ptr<CacheFile> file_;
    std::unique_ptr<FrameCompressor> inline_;  // with no workers
    std::vector<std::byte> current_;
    std::size_t next_index_ = 0;
    std::uint64_t decoded_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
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
    // The decoded frames are lent where they lie, which spares the consumer a copy.
    bool lends() const override { return true; }
    IoResult<void> skip(std::uint64_t n) override;
    IoResult<std::span<const std::byte>> lend(std::size_t most) override;

private:
    struct Slot {
        enum class State : std::uint8_t { Free, Decoding, Ready };
        State state = State::Free;
        std::vector<std::byte> bytes;
        std::optional<IoError> failure;
    };
    IoResult<void> decode(FrameDecompressor& d, std::size_t index, std::vector<std::byte>& out) const;
    // The current frame's bytes not yet taken, moving to the next frame as one is used up; empty
    // at the end of the stream.
    IoResult<std::span<const std::byte>> current();
    void work(std::stop_token stop);

    const int fd_;
    const std::vector<CacheFrame>& frames_;
    JobProgress& progress_;
    std::unique_ptr<FrameDecompressor> inline_;  // with no threads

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
