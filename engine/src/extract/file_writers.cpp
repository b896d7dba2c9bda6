#include "extract/file_writers.h"

#include <algorithm>
#include <cstring>

#include "common/workers.h"

namespace ravelbox {
namespace {

// Enough threads to hide the system calls of small files; more only contend for the folders.
constexpr unsigned kWriterThreads = 3;
constexpr std::size_t kMaxQueuedBytes = 16 << 20;
constexpr std::size_t kMaxQueuedFiles = 4096;

}  // namespace

IoResult<std::size_t> BufferReader::read(std::span<std::byte> buf) {
    if (bytes_.empty() && failure_) return tl::unexpected(*failure_);
    const std::size_t n = std::min(buf.size(), bytes_.size());
    if (n > 0) std::memcpy(buf.data(), bytes_.data(), n);
    bytes_ = bytes_.subspan(n);
    return n;
}

FileWriters::FileWriters(EntrySink& sink) : sink_(sink) {
    const unsigned threads = std::min(kWriterThreads, processors_for_process() - 1);
    if (processors_for_process() < 2) return;
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this](std::stop_token stop) { work(stop); });
}

FileWriters::~FileWriters() { (void)drain(); }

Result<void> FileWriters::failure_locked() const {
    if (failure_) return tl::unexpected(*failure_);
    return {};
}

Result<void> FileWriters::submit(const ArchiveEntry& entry, const std::filesystem::path& path,
                                 std::vector<std::byte> data, FileAttrs attrs) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
        return failure_ || queue_.empty() ||
               (queued_bytes_ + data.size() <= kMaxQueuedBytes && queue_.size() < kMaxQueuedFiles);
    });
    if (failure_) return failure_locked();
    queued_bytes_ += data.size();
    ++in_flight_[path.native()];
    queue_.push_back(Task{&entry, path, std::move(data), attrs});
    changed_.notify_all();
    return {};
}

Result<void> FileWriters::wait_for(const std::filesystem::path& path) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failure_ || !in_flight_.contains(path.native()); });
    return failure_locked();
}

Result<void> FileWriters::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    return failure_locked();
}

void FileWriters::work(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, stop, [&] { return !queue_.empty(); });
        if (queue_.empty()) return;  // stopped with nothing left
        Task task = std::move(queue_.front());
        queue_.pop_front();
        queued_bytes_ -= task.data.size();
        ++busy_;
        const bool skip = failure_.has_value();
        lock.unlock();
        if (!skip) {
            BufferReader data(task.data);
            auto written = sink_.write_file(*task.entry, task.path, data,
                                            FileWrite{task.attrs, std::uint64_t{task.data.size()}, {}});
            Result<void> outcome;
            if (!written) outcome = sink_.entry_failed(task.entry->path, written.error());
            if (!outcome) {
                std::lock_guard failed(mutex_);
                if (!failure_) failure_ = outcome.error();
            }
        }
        task.data = {};
        lock.lock();
        --busy_;
        if (auto it = in_flight_.find(task.path.native()); it != in_flight_.end() && --it->second == 0)
            in_flight_.erase(it);
        changed_.notify_all();
    }
}

}  // namespace ravelbox
