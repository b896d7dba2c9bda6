#include "formats/zip/zip_pack_pool.h"

#include <system_error>

namespace ravelbox {

struct ZipPackPool::Job {
    std::vector<std::byte> data;
    ZipEntryOptions options;
    std::optional<ZipWriteResult<ZipPacked>> result;
};

ZipPackPool::ZipPackPool(unsigned threads) {
    // Fewer threads than asked when the system refuses more; with none, jobs run in submit.
    try {
        for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this](std::stop_token stop) { work(stop); });
    } catch (const std::system_error&) {
    }
}

ZipPackPool::~ZipPackPool() {
    for (auto& worker : workers_) worker.request_stop();
    work_ready_.notify_all();
    workers_.clear();
}

std::shared_ptr<ZipPackPool::Job> ZipPackPool::submit(std::vector<std::byte> data, ZipEntryOptions options) {
    auto job = std::make_shared<Job>();
    if (workers_.empty()) {
        job->result = zip_pack_entry(data, options);
        return job;
    }
    job->data = std::move(data);
    job->options = std::move(options);
    {
        std::scoped_lock lock(mutex_);
        queue_.push_back(job);
    }
    work_ready_.notify_one();
    return job;
}

ZipWriteResult<ZipPacked> ZipPackPool::take(Job& job) {
    std::unique_lock lock(mutex_);
    job_done_.wait(lock, [&] { return job.result.has_value(); });
    return std::move(*job.result);
}

void ZipPackPool::work(std::stop_token stop) {
    for (;;) {
        std::shared_ptr<Job> job;
        {
            std::unique_lock lock(mutex_);
            if (!work_ready_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        auto result = zip_pack_entry(job->data, job->options);
        job->data = {};
        {
            std::scoped_lock lock(mutex_);
            job->result = std::move(result);
        }
        job_done_.notify_all();
    }
}

}  // namespace ravelbox
