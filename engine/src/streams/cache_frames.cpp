/*
 * Cuts a decoded stream into 1 MiB chunks, stores each raw or LZ4-packed in one file, and plays
 * them back in stream order. The writer numbers a full chunk and queues it; a worker appends it
 * and records its place under that number, so the order of frames in the file need not be the
 * stream's. The reader's threads claim frames in order and decode them into a ring of slots, which
 * the consumer empties one at a time. The writer's `finish` must come after the last `append`,
 * since it takes the descriptor out of the file.
 */
#include "streams/cache_frames.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>

#include "common/fd_io.h"

namespace ravelbox {

struct FrameCompressor::State {
    // LZ4's working memory, allocated once per compressor and reused; each call starts it afresh,
    // so no frame depends on another.
    std::unique_ptr<std::byte[]> lz4_state = std::make_unique<std::byte[]>(static_cast<std::size_t>(LZ4_sizeofState()));
    std::vector<std::byte> out;
};
FrameCompressor::FrameCompressor() : state_(std::make_unique<State>()) {}
FrameCompressor::~FrameCompressor() = default;

struct FrameDecompressor::State {
    std::vector<std::byte> in;
};
FrameDecompressor::FrameDecompressor() : state_(std::make_unique<State>()) {}
FrameDecompressor::~FrameDecompressor() = default;

std::optional<CacheFrame> CacheFile::append(FrameCompressor& compressor, std::span<const std::byte> chunk) {
    FrameCompressor::State& c = *compressor.state_;
    if (chunk.size() > kChunk) {
        give_up();
        return std::nullopt;
    }
    // A frame as long as its chunk holds the chunk as it is: LZ4 output that would not be shorter
    // is never kept, so the two can never be confused.
    std::span<const std::byte> stored = chunk;
    // Raw budget is tried first, so LZ4 runs only once too little of it is left for this chunk.
    if (!chunk.empty() && !take_raw(chunk.size())) {
        // Sized for the largest chunk, not this one: later calls find the buffer long enough
        // already, and LZ4 cannot run out of room.
        c.out.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(kChunk))));
        const int packed = LZ4_compress_fast_extState(c.lz4_state.get(), reinterpret_cast<const char*>(chunk.data()),
                                                      reinterpret_cast<char*>(c.out.data()),
                                                      static_cast<int>(chunk.size()), static_cast<int>(c.out.size()),
                                                      acceleration_);
        if (packed <= 0) {
            give_up();
            return std::nullopt;
        }
        if (static_cast<std::size_t>(packed) < chunk.size()) stored = std::span(c.out).first(static_cast<std::size_t>(packed));
    }
    const std::size_t packed = stored.size();
    CacheFrame frame;
    {
        // Each frame takes its place at the end as it is finished; the caller keeps the order.
        std::scoped_lock lock(mutex_);
        if (given_up_ || !fd_) return std::nullopt;
        // The inner `min` keeps the unsigned subtraction from wrapping. With a limit of 100 and
        // `end_` at 90, a frame of 20 exceeds the 10 left and gives the cache up.
        if (static_cast<std::uint64_t>(packed) > limit_ - std::min(limit_, end_)) {
            given_up_ = true;
            return std::nullopt;
        }
        frame = CacheFrame{end_, static_cast<std::uint32_t>(packed), static_cast<std::uint32_t>(chunk.size())};
        // The range is reserved under the lock and written after it, so threads can write their
        // separate ranges at the same time.
        end_ += static_cast<std::uint64_t>(packed);
    }
    // A full or failing folder gives the cache up.
    if (!pwrite_all(fd_.get(), frame.offset, stored)) {
        give_up();
        return std::nullopt;
    }
    return frame;
}

bool CacheFile::take_raw(std::uint64_t n) {
    std::uint64_t left = raw_left_.load(std::memory_order_relaxed);
    while (left >= n) {
        // A failed exchange reloads `left`, so the loop tests the budget again. With 1.5 MiB left,
        // one full chunk is taken and the next refused, though a last chunk of 0.4 MiB would still
        // fit.
        if (raw_left_.compare_exchange_weak(left, left - n, std::memory_order_relaxed)) return true;
    }
    return false;
}

void CacheFile::give_up() {
    std::scoped_lock lock(mutex_);
    given_up_ = true;
}

bool CacheFile::alive() const {
    std::scoped_lock lock(mutex_);
    return !given_up_ && fd_;
}

UniqueFd CacheFile::release() {
    std::scoped_lock lock(mutex_);
    // Moved out even when given up: the file then holds no descriptor, and a later `append`
    // returns nothing.
    UniqueFd fd = std::move(fd_);
    if (given_up_) return {};
    return fd;
}

IoResult<void> decode_frame(int fd, const CacheFrame& frame, FrameDecompressor& decompressor, std::span<std::byte> out) {
    FrameDecompressor::State& d = *decompressor.state_;
    if (out.size() != frame.size || frame.size > CacheFile::kChunk) return tl::unexpected(IoError::of_kind(IoKind::Other));
    const auto ended = [] { return tl::unexpected(IoError::unexpected_eof("the decoded-stream cache ended early")); };
    // Equal lengths mark a raw chunk, which is read straight into `out` without passing through
    // `d.in`.
    if (frame.packed == frame.size) {
        if (!pread_full(fd, frame.offset, out)) return ended();
        return {};
    }
    d.in.resize(frame.packed);
    if (!pread_full(fd, frame.offset, d.in)) return ended();
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(d.in.data()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(d.in.size()), static_cast<int>(out.size()));
    if (n < 0 || static_cast<std::uint32_t>(n) != frame.size)
        return tl::unexpected(IoError::invalid_data("the decoded-stream cache is damaged"));
    return {};
}

CacheFrameWriter::CacheFrameWriter(std::unique_ptr<CacheFile> file, unsigned workers)
    : file_(std::move(file)), max_queued_(std::max(workers, 1U)) {
    current_.reserve(kChunk);
    if (workers == 0) {
        inline_ = std::make_unique<FrameCompressor>();
        return;
    }
    threads_.reserve(workers);
    // Started last, because `work` uses the mutex, the queue and the file at once.
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this](std::stop_token stop) { work(stop); });
}

CacheFrameWriter::~CacheFrameWriter() {
    for (auto& t : threads_) t.request_stop();
    changed_.notify_all();
    threads_.clear();
}

bool CacheFrameWriter::alive() const { return file_->alive(); }

void CacheFrameWriter::append(std::span<const std::byte> data) {
    while (!data.empty()) {
        // Fills the chunk only up to its boundary: 2.5 MiB arriving at an empty chunk submits two
        // and leaves 0.5 MiB in `current_` for the next call or `finish`.
        const std::size_t n = std::min(data.size(), kChunk - current_.size());
        current_.insert(current_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        decoded_ += n;
        data = data.subspan(n);
        if (current_.size() == kChunk) submit_current();
    }
}

void CacheFrameWriter::submit_current() {
    if (current_.empty()) return;
    // Numbered here, on the caller's thread, so the index gives the stream position whichever
    // worker finishes first.
    const std::size_t index = next_index_++;
    if (inline_) {
        (void)store(*inline_, index, current_);
        current_.clear();
        return;
    }
    std::unique_lock lock(mutex_);
    // This wait ends even after the cache is given up, as workers go on taking tasks and merely
    // skip storing them.
    changed_.wait(lock, [&] { return queue_.size() < max_queued_; });
    if (!file_->alive()) {
        current_.clear();
        return;
    }
    queue_.push_back(Task{index, std::move(current_)});
    if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        current_ = {};
        current_.reserve(kChunk);
    }
    lock.unlock();
    // Workers, a blocked producer and `finish` share this condition variable, so waking just one
    // could wake a thread whose condition still fails.
    changed_.notify_all();
}

void CacheFrameWriter::work(std::stop_token stop) {
    FrameCompressor compressor;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Once a stop is requested the wait returns the predicate's value, so a worker leaves only
        // when it finds the queue empty.
        if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        // Counted before the lock is dropped; otherwise `finish` could see an empty queue while
        // this chunk is still being stored.
        ++busy_;
        lock.unlock();
        if (file_->alive()) (void)store(compressor, task.index, task.chunk);
        // Clearing keeps the capacity, so the buffer goes back to the producer through `spare_`
        // without a new allocation.
        task.chunk.clear();
        lock.lock();
        --busy_;
        spare_.push_back(std::move(task.chunk));
        changed_.notify_all();
    }
}

bool CacheFrameWriter::store(FrameCompressor& compressor, std::size_t index, std::span<const std::byte> chunk) {
    auto frame = file_->append(compressor, chunk);
    if (!frame) return false;
    std::scoped_lock lock(mutex_);
    // Frames can finish out of order: if frame 2 comes first, the table grows to three entries,
    // and 0 and 1 stay blank until their own workers fill them.
    if (frames_.size() <= index) frames_.resize(index + 1);
    frames_[index] = *frame;
    return true;
}

std::optional<CacheFrames> CacheFrameWriter::finish() {
    submit_current();
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    }
    UniqueFd fd = file_->release();
    // A chunk that could not be stored has marked the file given up, so a descriptor here means
    // that every frame is recorded.
    if (!fd) return std::nullopt;
    frames_.resize(next_index_);
    return CacheFrames{std::move(fd), std::move(frames_), decoded_};
}

// Keeps references to `frames` and `progress` and does not own `fd`; all three must outlive the
// reader.
CacheFrameReader::CacheFrameReader(int fd, const std::vector<CacheFrame>& frames, JobProgress& progress,
                                   unsigned threads)
    : fd_(fd), frames_(frames), progress_(progress) {
    if (threads == 0) {
        inline_ = std::make_unique<FrameDecompressor>();
        slots_.resize(1);
        return;
    }
    // Two frames ahead per thread keep every thread busy while the consumer works on one.
    slots_.resize(2 * static_cast<std::size_t>(threads));
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this](std::stop_token stop) { work(stop); });
}

CacheFrameReader::~CacheFrameReader() {
    for (auto& t : threads_) t.request_stop();
    changed_.notify_all();
    threads_.clear();
}

IoResult<void> CacheFrameReader::decode(FrameDecompressor& d, std::size_t index, std::vector<std::byte>& out) const {
    // `decode_frame` insists on an exact size. A slot's buffer keeps its capacity from one frame
    // to the next.
    out.resize(frames_[index].size);
    return decode_frame(fd_, frames_[index], d, out);
}

void CacheFrameReader::work(std::stop_token stop) {
    FrameDecompressor decompressor;
    std::unique_lock lock(mutex_);
    for (;;) {
        const bool go = changed_.wait(lock, stop, [&] {
            // The window keeps a claimed frame off a slot still in use. With 8 slots and frame 3
            // being read, frames up to 10 may be claimed; frame 11 would share slot 3.
            return claimed_ < frames_.size() && claimed_ < current_ + slots_.size();
        });
        if (!go) return;
        const std::size_t index = claimed_++;
        Slot& slot = slots_[index % slots_.size()];
        slot.state = Slot::State::Decoding;
        lock.unlock();
        // The slot is this thread's alone until it is marked ready.
        auto decoded = decode(decompressor, index, slot.bytes);
        lock.lock();
        if (!decoded) slot.failure = decoded.error();
        // Marked ready on failure too, so the consumer wakes and meets the error at that frame's
        // place, after the good frames before it.
        slot.state = Slot::State::Ready;
        changed_.notify_all();
    }
}

IoResult<std::span<const std::byte>> CacheFrameReader::current() {
    if (progress_.cancelled()) return tl::unexpected(IoError::cancelled());
    while (current_ < frames_.size()) {
        Slot& slot = slots_[current_ % slots_.size()];
        if (!holding_) {
            if (inline_) {
                auto decoded = decode(*inline_, current_, slot.bytes);
                if (!decoded) return tl::unexpected(decoded.error());
            } else {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return slot.state == Slot::State::Ready; });
                // The failure stays in the slot and `current_` does not advance, so later calls
                // report it again.
                if (slot.failure) return tl::unexpected(*slot.failure);
            }
            holding_ = true;
        }
        // A ready slot is the reader's until it is handed back.
        if (pos_ < slot.bytes.size()) return std::span<const std::byte>(slot.bytes).subspan(pos_);
        {
            std::scoped_lock lock(mutex_);
            slot.state = Slot::State::Free;
            // Changed under the lock because the threads' wait condition reads it; each step opens
            // the window by one frame.
            ++current_;
            pos_ = 0;
            holding_ = false;
        }
        changed_.notify_all();
    }
    return std::span<const std::byte>{};
}

IoResult<std::size_t> CacheFrameReader::read(std::span<std::byte> buf) {
    if (progress_.cancelled()) return tl::unexpected(IoError::cancelled());
    if (buf.empty()) return std::size_t{0};
    auto here = current();
    if (!here) return tl::unexpected(here.error());
    if (here->empty()) return std::size_t{0};
    // A read stops at the end of the current frame, so it may return less than asked before the
    // stream ends; only 0 for a non-empty buffer means the end.
    const std::size_t n = std::min(buf.size(), here->size());
    std::memcpy(buf.data(), here->data(), n);
    pos_ += n;
    return n;
}

IoResult<void> CacheFrameReader::skip(std::uint64_t n) {
    while (n > 0) {
        // Skipped frames are still decoded, and a stream that ends before `n` bytes have passed is
        // an error.
        auto here = current();
        if (!here) return tl::unexpected(here.error());
        if (here->empty()) return tl::unexpected(IoError::unexpected_eof());
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, here->size()));
        pos_ += k;
        n -= k;
    }
    return {};
}

IoResult<std::span<const std::byte>> CacheFrameReader::lend(std::size_t most) {
    auto here = current();
    if (!here) return tl::unexpected(here.error());
    const auto lent = here->first(std::min(most, here->size()));
    // Only the position moves here. The slot is handed back when a later call finds the frame used
    // up, so the lent bytes stay valid until the next read, skip or lend.
    pos_ += lent.size();
    return lent;
}

}  // namespace ravelbox
