// Writers for an extractor that reads its archive in order (tar, cpio): the extractor reads a
// small file's whole data and hands it over, and a few threads create, write and close the files
// while it goes on decoding. Files with the same path are written in the order they came; the
// first failure that ends the job stops the hand-over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "extract/entry_sink.h"

namespace ravelbox {

// Gives bytes kept in memory, then (when set) the failure that cut them short.
class BufferReader final : public Reader {
public:
    BufferReader(std::span<const std::byte> bytes, std::optional<IoError> failure = std::nullopt)
        : bytes_(bytes), failure_(std::move(failure)) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override;

private:
    std::span<const std::byte> bytes_;
    std::optional<IoError> failure_;
};

class FileWriters {
public:
    // Files up to this size are handed over; larger ones are written by the extractor itself.
    static constexpr std::uint64_t kMaxFile = 1 << 20;

    // No threads (and `usable()` false) when the process has a single processor.
    explicit FileWriters(EntrySink& sink);
    // Waits for the files handed over.
    ~FileWriters();
    FileWriters(const FileWriters&) = delete;
    FileWriters& operator=(const FileWriters&) = delete;

    bool usable() const { return !threads_.empty(); }

    // Takes a file entry's whole data. Waits while much is queued. Gives the failure that ends the
    // job, when an earlier file met one.
    Result<void> submit(const ArchiveEntry& entry, const std::filesystem::path& path, std::vector<std::byte> data,
                        FileAttrs attrs);
    // Waits until no file with `path` is waiting or being written, so that what comes next for
    // that path comes after it.
    Result<void> wait_for(const std::filesystem::path& path);
    // Waits for every file handed over; the failure that ends the job, if one did.
    Result<void> drain();

private:
    struct Task {
        const ArchiveEntry* entry;
        std::filesystem::path path;
        std::vector<std::byte> data;
        FileAttrs attrs;
    };

    void work(std::stop_token stop);
    Result<void> failure_locked() const;

    EntrySink& sink_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Task> queue_;
    std::unordered_map<std::string, unsigned> in_flight_;  // path -> files queued or being written
    std::size_t queued_bytes_ = 0;
    std::size_t busy_ = 0;  // tasks taken by a thread and not finished
    std::optional<EngineError> failure_;
    std::vector<std::jthread> threads_;  // last: stopped and joined first
};

}  // namespace ravelbox
