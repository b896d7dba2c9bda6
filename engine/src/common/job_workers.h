// A fixed set of threads that take queued jobs in the order they came, each thread with a state
// of its own that it keeps from job to job (a coder and its memory). The caller keeps a handle to
// each job it queues and waits on it for the job's end; the order results are used in is the
// caller's. When no thread can be had, a job runs in `submit` on the caller's thread, with a state
// made for it there, so the result never depends on how many threads run.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ravelbox {

template <class Job, class State>
class JobWorkers {
public:
    // A job and whether it has ended; only `job` is the caller's, and only once it has ended or
    // before it is queued.
    class Ticket {
    public:
        explicit Ticket(Job j) : job(std::move(j)) {}
        Job job;

    private:
        friend JobWorkers;
        bool ended_ = false;
    };
    using Handle = std::shared_ptr<Ticket>;
    // Makes one thread's state. `run` does one job with it, on that thread; a long job looks at
    // `stop`, which is asked for when the workers are stopped.
    using Make = std::function<std::unique_ptr<State>()>;
    using Run = std::function<void(State&, Job&, std::stop_token)>;

    // Starts up to `threads` threads: fewer when the system refuses more, none for 0.
    JobWorkers(unsigned threads, Make make, Run run) : make_(std::move(make)), run_(std::move(run)) {
        threads_.reserve(threads);
        for (unsigned i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this](std::stop_token stop) { work(stop); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    // Stops and joins the threads; jobs not taken yet never end.
    ~JobWorkers() { stop(); }
    JobWorkers(const JobWorkers&) = delete;
    JobWorkers& operator=(const JobWorkers&) = delete;

    // How many threads run: 0 when every job runs in submit.
    std::size_t threads() const { return threads_.size(); }

    Handle submit(Job job) {
        auto ticket = std::make_shared<Ticket>(std::move(job));
        if (threads_.empty()) {
            if (!local_) local_ = make_();
            run_(*local_, ticket->job, std::stop_token{});
            ticket->ended_ = true;
            return ticket;
        }
        {
            std::scoped_lock lock(mutex_);
            queue_.push_back(ticket);
        }
        work_ready_.notify_one();
        return ticket;
    }

    // Whether the job has ended, without waiting.
    bool ended(const Handle& ticket) {
        std::scoped_lock lock(mutex_);
        return ticket->ended_;
    }

    // Waits for the job's end and gives it back.
    Job& wait(const Handle& ticket) {
        std::unique_lock lock(mutex_);
        job_ended_.wait(lock, [&] { return ticket->ended_; });
        return ticket->job;
    }

    // Asks every thread to stop (a running job sees it through its stop token) and joins them.
    void stop() {
        for (auto& thread : threads_) thread.request_stop();
        work_ready_.notify_all();
        threads_.clear();
    }

private:
    void work(std::stop_token stop) {
        const std::unique_ptr<State> state = make_();
        for (;;) {
            Handle ticket;
            {
                std::unique_lock lock(mutex_);
                if (!work_ready_.wait(lock, stop, [&] { return !queue_.empty(); }) || stop.stop_requested()) return;
                ticket = std::move(queue_.front());
                queue_.pop_front();
            }
            run_(*state, ticket->job, stop);
            {
                std::scoped_lock lock(mutex_);
                ticket->ended_ = true;
            }
            job_ended_.notify_all();
        }
    }

    Make make_;
    Run run_;
    std::unique_ptr<State> local_;
    std::mutex mutex_;
    std::condition_variable_any work_ready_;
    std::condition_variable job_ended_;
    std::deque<Handle> queue_;
    // Last, so the threads are joined before anything they use goes away.
    std::vector<std::jthread> threads_;
};

}  // namespace ravelbox
