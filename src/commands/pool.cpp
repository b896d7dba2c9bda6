#include "commands/pool.h"

#include <system_error>

namespace ravelbox::app {

CommandPool::~CommandPool() {
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) {
        if (t.joinable()) t.join();
    }
}

bool CommandPool::spawn(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    jobs_.push_back(std::move(job));
    // Each idle thread takes one queued job; only when the queue outgrows them is a thread added.
    if (jobs_.size() <= idle_) {
        lock.unlock();
        wake_.notify_one();
        return true;
    }
    try {
        threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
        if (idle_ == 0) {
            jobs_.pop_back();
            return false;
        }
    }
    return true;
}

std::size_t CommandPool::threads() const {
    std::scoped_lock lock(mutex_);
    return threads_.size();
}

void CommandPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (jobs_.empty()) return;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
    }
}

}  // namespace ravelbox::app
