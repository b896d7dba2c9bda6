// Writers for an extractor that reads its archive in order (tar, cpio): the extractor reads a
// small file's whole data and hands it over, and a few threads create, write and close the files
// while it reads on. Each folder's files go to one thread, so that threads do not queue on the
// same folder's lock in the kernel; files with the same path are written in the order they came;
// the first failure that ends the job stops the hand-over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "formats/entry_sink.h"
#include "formats/file_data.h"

namespace ravelbox {

class FileWriters {
public:
    // Files up to this size are handed over; larger ones are written by the extractor itself.
    static constexpr std::uint64_t kMaxFile = WritesAhead::kMaxFile;

    // No threads (and `usable()` false) when the process has a single processor.
    explicit FileWriters(EntrySink& sink);
    // Waits for the files handed over.
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    bool usable() const { return !threads_.empty(); }

    // A buffer for the next file's data, reused from files already written.
    FileData buffer();
    // Takes a file entry's whole data. Waits while much is queued. Gives the failure that ends the
    // job, when an earlier file met one.
    Result<void> submit(const ArchiveEntry& entry, std::filesystem::path path, FileData data, FileAttrs attrs);
    // Sets the threads going on every file handed over, before the extractor turns to a long
    // task of its own.
    void wake();
    // Waits until no file with `path` is waiting or being written, so that what comes next for
    // that path comes after it.
    Result<void> wait_for(const std::filesystem::path& path);
    // Waits for every file handed over; the failure that ends the job, if one did.
    Result<void> drain();

private:
    struct Task {
        const ArchiveEntry* entry;
        std::filesystem::path path;
        std::size_t path_key;  // see in_flight_
        FileData data;
        FileAttrs attrs;
    };

    // One thread's queue; the thread sleeps on `wake` only when the queue is empty. Waking it
    // costs a system call, so a lane is woken once a few files wait or the extractor moves on
    // to another lane or waits itself, not for every file.
    struct Lane {
        std::deque<Task> queue;
        std::condition_variable wake;
        bool unwoken = false;  // files were queued since the lane was last woken
    };

    void work(Lane& lane);
    // Wakes the lanes with files queued since they were last woken (the lock held).
    void wake_lanes_locked();
    // Sleeps until `done` holds, the lanes set going first (the lock held).
    template <typename Done>
    void wait_locked(std::unique_lock<std::mutex>& lock, Done done);
    Result<void> failure_locked() const;

    EntrySink& sink_;
    std::mutex mutex_;
    std::condition_variable room_;  // the extractor waits here for room, a path or the end
    bool extractor_waits_ = false;
    bool stopping_ = false;
    std::vector<std::unique_ptr<Lane>> lanes_;
    // Files queued or being written, by a hash of their path. Two paths that share a hash only
    // make one wait for the other, which is never wrong, and no path is copied per file.
    std::unordered_map<std::size_t, unsigned> in_flight_;
    std::vector<FileData> spare_;
    Lane* last_lane_ = nullptr;
    std::size_t queued_bytes_ = 0;
    std::size_t queued_files_ = 0;
    std::size_t busy_ = 0;  // tasks taken by a thread and not finished
    std::optional<EngineError> failure_;
    std::vector<std::jthread> threads_;  // last: joined first
};

}  // namespace ravelbox
