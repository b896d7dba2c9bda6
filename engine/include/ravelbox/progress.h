// The record shared by a job and the application watching it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ravelbox/error.h"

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

}  // namespace ravelbox
