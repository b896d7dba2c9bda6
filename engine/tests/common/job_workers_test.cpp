// The job workers every parallel coder queues its blocks on: each job ends once and is waited for
// by its handle, a thread keeps its state from job to job, no thread means the job runs at once,
// and stopping with jobs still queued does not wait for them.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "common/job_workers.h"

namespace ravelbox {
namespace {

struct Job {
    int input = 0;
    int output = 0;
    int state_jobs = 0;  // how many jobs the running thread's state had done before this one
};

struct Count {
    int jobs = 0;
};

// Holds every job until open() is called, so a test decides when jobs may end.
class Gate {
public:
    void open() {
        {
            std::scoped_lock lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

using Workers = JobWorkers<Job, Count>;

TEST(JobWorkers, EveryJobEndsWithItsOwnResultWhateverTheThreadCount) {
    for (const unsigned threads : {0U, 1U, 3U}) {
        SCOPED_TRACE(threads);
        std::mutex made_mutex;
        int made = 0;
        Workers workers(
            threads,
            [&] {
                std::scoped_lock lock(made_mutex);
                ++made;
                return std::make_unique<Count>();
            },
            [](Count& count, Job& job, std::stop_token) {
                job.output = job.input * job.input;
                job.state_jobs = count.jobs++;
            });
        EXPECT_EQ(workers.threads(), threads);
        std::vector<Workers::Handle> handles;
        for (int i = 0; i < 40; ++i) handles.push_back(workers.submit(Job{i}));
        int state_jobs = 0;
        for (int i = 0; i < 40; ++i) {
            const Job& job = workers.wait(handles[static_cast<std::size_t>(i)]);
            EXPECT_EQ(job.output, i * i);
            state_jobs += job.state_jobs;
        }
        workers.stop();
        // A state is made once per thread (once on the caller's thread with none) and kept: with
        // 40 jobs over at most three states, some state has done jobs before.
        EXPECT_EQ(made, threads == 0 ? 1 : static_cast<int>(threads));
        EXPECT_GT(state_jobs, 0);
    }
}

TEST(JobWorkers, AJobHasNotEndedUntilItsRunReturns) {
    Gate gate;
    Workers workers(
        1, [] { return std::make_unique<Count>(); },
        [&](Count&, Job& job, std::stop_token) {
            gate.pass();
            job.output = 1;
        });
    const auto handle = workers.submit(Job{});
    EXPECT_FALSE(workers.ended(handle));
    gate.open();
    EXPECT_EQ(workers.wait(handle).output, 1);
    EXPECT_TRUE(workers.ended(handle));
}

TEST(JobWorkers, StoppingDropsQueuedJobsAndTellsTheRunningOne) {
    Gate started;
    bool saw_stop = false;
    int runs = 0;
    {
        Workers workers(
            1, [] { return std::make_unique<Count>(); },
            [&](Count&, Job&, std::stop_token stop) {
                ++runs;
                started.open();
                // A long job that looks at its token: it ends only when asked to stop.
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock lock(m);
                saw_stop = cv.wait(lock, stop, [] { return false; }) == false && stop.stop_requested();
            });
        workers.submit(Job{});
        started.pass();
        for (int i = 0; i < 5; ++i) workers.submit(Job{});
        workers.stop();  // must not wait for the five queued jobs, nor for ever on the running one
    }
    EXPECT_TRUE(saw_stop);
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace ravelbox
