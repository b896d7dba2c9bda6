/*
 * Splits a stream into independently compressed zstd frames and later joins them again in stream
 * order. On the way in, append() fills a chunk, submit_current() queues it, and a worker stores
 * its frame at the next free place in the file; finish() waits for the rest and hands over
 * descriptor and table. On the way back, threads decode ahead into a ring of slots that read()
 * empties in order. The mutex guards what the threads share, but the calling side also keeps
 * unlocked state, so each object needs a single caller.
 */
#include "formats/cache_frames.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "common/fd_io.h"

namespace ravelbox {

namespace {

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};
struct DctxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}  // namespace

struct CacheFrameWriter::Compressor {
    std::unique_ptr<ZSTD_CCtx, CctxFree> cctx{ZSTD_createCCtx()};
    std::vector<std::byte> out;
};

struct CacheFrameReader::Decompressor {
    std::unique_ptr<ZSTD_DCtx, DctxFree> dctx{ZSTD_createDCtx()};
    std::vector<std::byte> in;
};

// Without workers, store() runs on the caller's thread. Otherwise the queue holds at most one
// chunk per worker: 4 workers mean up to 4 chunks waiting and 4 in progress.
CacheFrameWriter::CacheFrameWriter(UniqueFd fd, std::uint64_t limit, int level, unsigned workers)
    : limit_(limit), level_(level), fd_(std::move(fd)), max_queued_(std::max(workers, 1U)) {
    current_.reserve(kChunk);
    if (workers == 0) {
        inline_ = std::make_unique<Compressor>();
        return;
    }
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this](std::stop_token stop) { work(stop); });
}

CacheFrameWriter::~CacheFrameWriter() {
    for (auto& t : threads_) t.request_stop();
    changed_.notify_all();
    threads_.clear();
}

bool CacheFrameWriter::alive() const {
    std::scoped_lock lock(mutex_);
    return static_cast<bool>(fd_);
}

// A full current_ is submitted at once, so each pass finds room and advances. Given 2.5 MiB, an
// empty buffer submits two chunks and keeps 512 KiB for the next call or finish().
void CacheFrameWriter::append(std::span<const std::byte> data) {
    while (!data.empty()) {
        const std::size_t n = std::min(data.size(), kChunk - current_.size());
        current_.insert(current_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        decoded_ += n;
        data = data.subspan(n);
        if (current_.size() == kChunk) submit_current();
    }
}

void CacheFrameWriter::submit_current() {
    if (current_.empty()) return;
    const std::size_t index = next_index_++;
    if (inline_) {
        if (!store(*inline_, index, current_)) {
            std::scoped_lock lock(mutex_);
            give_up_locked();
        }
        current_.clear();
        return;
    }
    std::unique_lock lock(mutex_);
    // Testing fd_ too ends the wait when the cache is given up; the chunk is then dropped.
    changed_.wait(lock, [&] { return !fd_ || queue_.size() < max_queued_; });
    if (!fd_) {
        current_.clear();
        return;
    }
    queue_.push_back(Task{index, std::move(current_)});
    // Workers return emptied buffers with their capacity, which saves a fresh 1 MiB allocation per
    // chunk.
    if (!spare_.empty()) {
        current_ = std::move(spare_.back());
        spare_.pop_back();
    } else {
        current_ = {};
        current_.reserve(kChunk);
    }
    lock.unlock();
    changed_.notify_all();
}

void CacheFrameWriter::work(std::stop_token stop) {
    Compressor compressor;
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
        Task task = std::move(queue_.front());
        queue_.pop_front();
        // Compression and writing run unlocked so that workers overlap. busy_ tells finish() that
        // a task already off the queue is still under way.
        ++busy_;
        const bool wanted = static_cast<bool>(fd_);
        lock.unlock();
        const bool stored = wanted && store(compressor, task.index, task.chunk);
        task.chunk.clear();
        lock.lock();
        --busy_;
        if (wanted && !stored) give_up_locked();
        spare_.push_back(std::move(task.chunk));
        changed_.notify_all();
    }
}

bool CacheFrameWriter::store(Compressor& c, std::size_t index, std::span<const std::byte> chunk) {
    if (!c.cctx) return false;
    c.out.resize(ZSTD_compressBound(kChunk));
    const std::size_t packed = ZSTD_compressCCtx(c.cctx.get(), c.out.data(), c.out.size(), chunk.data(), chunk.size(), level_);
    if (ZSTD_isError(packed)) return false;
    std::uint64_t offset;
    int fd;
    {
        // Each frame takes its place at the end as it is finished; the table keeps the order.
        std::scoped_lock lock(mutex_);
        // Taking the minimum first keeps the subtraction from wrapping. With limit_ 100 and end_
        // 90, a frame of 15 is refused and one of 10 still fits.
        if (!fd_ || packed > limit_ - std::min(limit_, end_)) return false;
        offset = end_;
        end_ += packed;
        // Frames can finish out of order: if index 3 comes first, the table grows to 4 entries and
        // the earlier ones are filled in later.
        if (frames_.size() <= index) frames_.resize(index + 1);
        frames_[index] = CacheFrame{offset, static_cast<std::uint32_t>(packed), static_cast<std::uint32_t>(chunk.size())};
        fd = fd_.get();
    }
    // A full or failing folder gives the cache up. The descriptor stays open until every worker
    // has stopped, so this write never lands in a file opened meanwhile under the same number.
    return static_cast<bool>(pwrite_all(fd, offset, std::span(c.out).first(packed)));
}

// The caller holds mutex_. Several workers may fail in turn, and without the check the second
// would move an empty fd_ over the descriptor being kept open.
void CacheFrameWriter::give_up_locked() {
    // Only marks the cache as given up: the descriptor closes once no worker can still use it.
    if (fd_) given_up_fd_ = std::move(fd_);
    queue_.clear();
    changed_.notify_all();
}

std::optional<CacheFrames> CacheFrameWriter::finish() {
    submit_current();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    if (!fd_) return std::nullopt;
    frames_.resize(next_index_);
    // Moving fd_ out also ends the writer: alive() turns false and later chunks are dropped.
    CacheFrames done{std::move(fd_), std::move(frames_), decoded_};
    return done;
}

// The descriptor and the frame table are borrowed, so both must outlive the reader.
CacheFrameReader::CacheFrameReader(int fd, const std::vector<CacheFrame>& frames, JobProgress& progress,
                                   unsigned threads)
    : fd_(fd), frames_(frames), progress_(progress) {
    if (threads == 0) {
        inline_ = std::make_unique<Decompressor>();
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

IoResult<void> CacheFrameReader::decode(Decompressor& d, std::size_t index, std::vector<std::byte>& out) const {
    const CacheFrame& frame = frames_[index];
    if (!d.dctx) return tl::unexpected(IoError::of_kind(IoKind::Other));
    d.in.resize(frame.packed);
    if (!pread_full(fd_, frame.offset, d.in)) return tl::unexpected(IoError::unexpected_eof("the decoded-stream cache ended early"));
    out.resize(frame.size);
    const std::size_t n = ZSTD_decompressDCtx(d.dctx.get(), out.data(), out.size(), d.in.data(), d.in.size());
    if (ZSTD_isError(n) || n != frame.size) return tl::unexpected(IoError::invalid_data("the decoded-stream cache is damaged"));
    return {};
}

void CacheFrameReader::work(std::stop_token stop) {
    Decompressor decompressor;
    std::unique_lock lock(mutex_);
    for (;;) {
        // A frame may be claimed only while its slot cannot still belong to an earlier one. With 4
        // slots and current_ at 3, frames up to 6 may start; frame 7 would share slot 3 with the
        // frame being read.
        const bool go = changed_.wait(lock, stop, [&] {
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
        // read() does not advance past a failed frame, so the failure stays in its slot and later
        // reads meet it again.
        if (!decoded) slot.failure = decoded.error();
        slot.state = Slot::State::Ready;
        changed_.notify_all();
    }
}

IoResult<std::size_t> CacheFrameReader::read(std::span<std::byte> buf) {
    if (progress_.cancelled()) return tl::unexpected(IoError::cancelled());
    if (buf.empty()) return std::size_t{0};
    while (current_ < frames_.size()) {
        Slot& slot = slots_[current_ % slots_.size()];
        // holding_ lasts across calls, so a frame larger than buf is decoded once and handed out
        // piece by piece from pos_.
        if (!holding_) {
            if (inline_) {
                auto decoded = decode(*inline_, current_, slot.bytes);
                if (!decoded) return tl::unexpected(decoded.error());
            } else {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return slot.state == Slot::State::Ready; });
                if (slot.failure) return tl::unexpected(*slot.failure);
            }
            holding_ = true;
        }
        // A ready slot is the reader's until it is handed back.
        if (pos_ < slot.bytes.size()) {
            const std::size_t n = std::min(buf.size(), slot.bytes.size() - pos_);
            std::memcpy(buf.data(), slot.bytes.data() + pos_, n);
            pos_ += n;
            return n;
        }
        {
            // Workers test current_ to see how far ahead they may go, so it changes under the
            // lock. Each step frees one slot, and the notification lets a thread claim it.
            std::scoped_lock lock(mutex_);
            slot.state = Slot::State::Free;
            ++current_;
            pos_ = 0;
            holding_ = false;
        }
        changed_.notify_all();
    }
    return std::size_t{0};
}

}  // namespace ravelbox
