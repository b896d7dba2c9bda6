// The record shared by a job and the application watching it, and the reader through which an
// archive's bytes flow when they are decoded or parsed as a stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "error.h"
#include "reader.h"

namespace ravelbox {

// Written by the engine, read and cancelled by the application, from any thread. Each counter is
// an atomic of its own; nothing relies on an order between them.
struct JobProgress {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::atomic<std::uint64_t> files_done{0};
    std::atomic<std::uint64_t> files_total{0};
    std::atomic<bool> cancel{false};

    void set_current(std::string name) {
        std::scoped_lock lock(current_mutex_);
        current_ = std::move(name);
    }
    std::string current() const {
        std::scoped_lock lock(current_mutex_);
        return current_;
    }
    bool cancelled() const { return cancel.load(std::memory_order_relaxed); }

private:
    mutable std::mutex current_mutex_;
    std::string current_;
};

// Reads its source, failing with "cancelled" once the job's cancel flag is set; when counting, the
// job's `done` follows the bytes read through it (stored, not added).
class SourceReader final : public Reader {
public:
    SourceReader(std::unique_ptr<Reader> inner, JobProgress& progress, bool counting)
        : inner_(std::move(inner)), progress_(progress), counting_(counting) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override;
    std::uint64_t bytes_read() const { return bytes_read_; }

private:
    std::unique_ptr<Reader> inner_;
    JobProgress& progress_;
    std::uint64_t bytes_read_ = 0;
    bool counting_;
};

// A reader's failure as the job reports it: Cancelled whenever the cancel flag is set, otherwise
// Corrupt with the failure's text.
EngineError corrupt_or_cancelled(const JobProgress& progress, IoError err);

}  // namespace ravelbox
