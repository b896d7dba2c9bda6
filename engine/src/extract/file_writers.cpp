#include "extract/file_writers.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

#include "common/workers.h"
#include "extract/root_dir.h"

namespace ravelbox {
namespace {

// Enough threads to hide the system calls of many small files; more only contend for the disk.
constexpr unsigned kWriterThreads = 4;
// What may wait for a writer: bounded whatever the archive holds.
constexpr std::size_t kMaxQueuedBytes = 16 << 20;
constexpr std::size_t kMaxQueuedFiles = 4096;
// Buffers kept for reuse, so that small files do not each cost fresh pages.
constexpr std::size_t kMaxSpare = 32;
constexpr std::size_t kMaxSpareSize = 256 << 10;
// Files queued on a lane before it is woken without waiting for the extractor to move on.
constexpr std::size_t kWakeAfter = 8;

std::size_t path_key(const std::filesystem::path& path) { return std::hash<std::string_view>{}(path.native()); }

// The folder part of a path, without making a path of it.
std::string_view folder_of(const std::filesystem::path& path) { return rel_parent(path.native()); }

}  // namespace

FileWriters::FileWriters(EntrySink& sink) : sink_(sink) {
    const unsigned processors = processors_for_process();
    if (processors < 2) return;
    const unsigned threads = std::min(kWriterThreads, processors - 1);
    for (unsigned i = 0; i < threads; ++i) lanes_.push_back(std::make_unique<Lane>());
    threads_.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this, i] { work(*lanes_[i]); });
}

FileWriters::~FileWriters() {
    (void)drain();
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    for (auto& lane : lanes_) lane->wake.notify_one();
    threads_.clear();
}

Result<void> FileWriters::failure_locked() const {
    if (failure_) return tl::unexpected(*failure_);
    return {};
}

FileData FileWriters::buffer() {
    std::scoped_lock lock(mutex_);
    if (spare_.empty()) return {};
    FileData b = std::move(spare_.back());
    spare_.pop_back();
    return b;
}

void FileWriters::wake_lanes_locked() {
    for (auto& lane : lanes_) {
        if (!lane->unwoken) continue;
        lane->unwoken = false;
        lane->wake.notify_one();
    }
}

Result<void> FileWriters::submit(const ArchiveEntry& entry, std::filesystem::path path, FileData data,
                                 FileAttrs attrs) {
    // The same folder always goes to the same thread.
    Lane& lane = *lanes_[std::hash<std::string_view>{}(folder_of(path)) % lanes_.size()];
    const std::size_t key = path_key(path);
    std::unique_lock lock(mutex_);
    wait_locked(lock, [&] {
        return failure_ || queued_files_ == 0 ||
               (queued_bytes_ + data.size() <= kMaxQueuedBytes && queued_files_ < kMaxQueuedFiles);
    });
    if (failure_) return failure_locked();
    if (last_lane_ != &lane) wake_lanes_locked();
    last_lane_ = &lane;
    queued_bytes_ += data.size();
    ++queued_files_;
    ++in_flight_[key];
    lane.queue.push_back(Task{&entry, std::move(path), key, std::move(data), attrs});
    lane.unwoken = true;
    if (lane.queue.size() >= kWakeAfter) wake_lanes_locked();
    return {};
}

void FileWriters::wake() {
    std::scoped_lock lock(mutex_);
    wake_lanes_locked();
}

template <typename Done>
void FileWriters::wait_locked(std::unique_lock<std::mutex>& lock, Done done) {
    if (done()) return;
    // The threads must be going before the extractor sleeps on what they do.
    wake_lanes_locked();
    extractor_waits_ = true;
    room_.wait(lock, done);
    extractor_waits_ = false;
}

Result<void> FileWriters::wait_for(const std::filesystem::path& path) {
    std::unique_lock lock(mutex_);
    const std::size_t key = path_key(path);
    wait_locked(lock, [&] { return failure_ || !in_flight_.contains(key); });
    return failure_locked();
}

Result<void> FileWriters::drain() {
    std::unique_lock lock(mutex_);
    wait_locked(lock, [&] { return queued_files_ == 0 && busy_ == 0; });
    return failure_locked();
}

void FileWriters::work(Lane& lane) {
    std::unique_lock lock(mutex_);
    for (;;) {
        lane.wake.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
        if (lane.queue.empty()) return;  // stopping, with nothing left
        Task task = std::move(lane.queue.front());
        lane.queue.pop_front();
        ++busy_;
        const bool skip = failure_.has_value();
        lock.unlock();
        if (!skip) {
            BufferReader data(task.data.span());
            auto written = sink_.write_file(*task.entry, task.path, data,
                                            FileWrite{task.attrs, std::uint64_t{task.data.size()}, {}});
            Result<void> outcome;
            if (!written) outcome = sink_.entry_failed(task.entry->path, written.error());
            if (!outcome) {
                std::scoped_lock failed(mutex_);
                if (!failure_) failure_ = outcome.error();
            }
        }
        lock.lock();
        --busy_;
        --queued_files_;
        queued_bytes_ -= task.data.size();
        if (spare_.size() < kMaxSpare && task.data.capacity() <= kMaxSpareSize) spare_.push_back(std::move(task.data));
        if (auto it = in_flight_.find(task.path_key); it != in_flight_.end() && --it->second == 0)
            in_flight_.erase(it);
        if (extractor_waits_) room_.notify_one();
    }
}

}  // namespace ravelbox
