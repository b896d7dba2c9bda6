// The runtime the asynchronous commands run on. A job never waits for a free thread: when every
// thread is busy (one may be sleeping through quit's wait, another waiting for a destination
// question, another listing a large archive) a new one is started, so no call holds back another.
// Idle threads stay for later jobs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ravelbox::app {

class CommandPool {
public:
    CommandPool() = default;
    CommandPool(const CommandPool&) = delete;
    CommandPool& operator=(const CommandPool&) = delete;
    // Runs the jobs already handed in, then joins every thread.
    ~CommandPool();

    // Starts the job on a pool thread and returns at once. False only when no thread could be
    // started and none is idle; the job is then dropped.
    bool spawn(std::function<void()> job);

    std::size_t threads() const;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

}  // namespace ravelbox::app
