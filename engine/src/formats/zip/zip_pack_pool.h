// Worker threads that compress whole ZIP entries in memory while the job's thread reads the next
// inputs; the caller takes the results back in the order it queued them.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "formats/zip/zip_writer.h"

namespace ravelbox {

class ZipPackPool {
public:
    struct Job;

    explicit ZipPackPool(unsigned threads);
    // Stops the workers; jobs not yet taken are dropped.
    ~ZipPackPool();
    ZipPackPool(const ZipPackPool&) = delete;
    ZipPackPool& operator=(const ZipPackPool&) = delete;

    std::shared_ptr<Job> submit(std::vector<std::byte> data, ZipEntryOptions options);
    // Blocks until the job is done.
    ZipWriteResult<ZipPacked> take(Job& job);

private:
    void work(std::stop_token stop);

    std::mutex mutex_;
    std::condition_variable_any work_ready_;
    std::condition_variable job_done_;
    std::deque<std::shared_ptr<Job>> queue_;
    // Last, so the workers are joined before what they use goes away.
    std::vector<std::jthread> workers_;
};

}  // namespace ravelbox
