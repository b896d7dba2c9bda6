// The record shared by a job and the application watching it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ravelbox/error.h"

namespace ravelbox {

// Points of a job at which a test may act (see JobProgress::test_hook).
enum class JobPoint : std::uint8_t {
    FileDone,         // files_done grew; the count is its new value
    ItemCollected,    // the compress walk kept an item; the count is the items kept so far
    InputsCollected,  // the compress walk ended and nothing is read yet; the count is the items
};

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

    // Counts finished files. Every increment of files_done goes through here, so that the test
    // hook sees each count exactly once, whichever thread reaches it.
    void add_files_done(std::uint64_t n = 1) {
        const std::uint64_t now = files_done.fetch_add(n, std::memory_order_relaxed) + n;
        if (test_hook) test_hook(JobPoint::FileDone, now);
    }
    void reached(JobPoint point, std::uint64_t count) const {
        if (test_hook) test_hook(point, count);
    }

    // For tests only: called at the points above, on the thread of the job that reached them, so
    // that a test acts at an exact point (cancels at the fifth file, changes an input after the
    // walk) instead of racing the job from a thread of its own. Set before the job starts; the
    // application never sets it.
    std::function<void(JobPoint, std::uint64_t)> test_hook;

private:
    mutable std::mutex current_mutex_;
    std::string current_;
};

}  // namespace ravelbox
