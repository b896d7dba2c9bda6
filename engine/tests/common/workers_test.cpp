#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/parallel_ranges.h"
#include "common/workers.h"

namespace ravelbox {
namespace {

TEST(Workers, CountFollowsTasksProcessorsAndCap) {
    struct Case {
        std::uint64_t tasks;
        unsigned processors;
        unsigned workers;
    };
    const Case cases[] = {
        {1, 16, 1},          {3, 16, 3},  {100, 16, kMaxWorkers}, {100, 3, 3}, {100, 1, 1},
        {100, 0, 1},         {0, 8, 1},   {UINT64_MAX, 4, 4},     {UINT64_MAX, 64, kMaxWorkers},
        {kMaxWorkers, 8, 8},
    };
    for (const auto& c : cases)
        EXPECT_EQ(worker_count(c.tasks, c.processors), c.workers) << c.tasks << " tasks, " << c.processors;
}

// The processors a thread is allowed, in order.
std::vector<int> allowed_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    std::vector<int> out;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) out.push_back(cpu);
    return out;
}

// A job started under `taskset -c 0` (or in a container limited to a few processors) must count
// what it may use, not what the machine has. The affinity is narrowed on a thread of its own,
// which ends with the case, so the rest of the process keeps its processors.
TEST(Workers, ProcessorsFollowTheAffinity) {
    const std::vector<int> allowed = allowed_processors();
    ASSERT_FALSE(allowed.empty());
    EXPECT_EQ(processors_for_process(), allowed.size());

    struct Case {
        std::size_t keep;  // how many of the allowed processors the thread keeps
    };
    const Case cases[] = {{1}, {2}, {3}, {allowed.size()}};
    for (const auto& c : cases) {
        const std::size_t keep = std::min(c.keep, allowed.size());
        unsigned seen = 0;
        int set_result = -1;
        std::thread([&] {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (std::size_t i = 0; i < keep; ++i) CPU_SET(allowed[i], &set);
            set_result = sched_setaffinity(0, sizeof set, &set);
            seen = processors_for_process();
        }).join();
        ASSERT_EQ(set_result, 0) << keep;
        EXPECT_EQ(seen, keep);
    }
}

// Every item is visited exactly once, in pieces that do not overlap, whether the work is too
// small to share, just large enough, or uneven over the threads.
TEST(ForEachRangeInParallel, CoversEveryItemOnce) {
    struct Case {
        std::size_t count;
        unsigned threads;
    };
    const Case cases[] = {{0, 8}, {1, 8}, {511, 8}, {1024, 8}, {1025, 3}, {10007, 8}, {10007, 0}, {4096, 1}};
    for (const auto& c : cases) {
        std::vector<std::atomic<int>> visits(c.count);
        std::mutex lock;
        std::set<std::thread::id> threads;
        for_each_range_in_parallel(c.count, c.threads, [&](std::size_t begin, std::size_t end) {
            ASSERT_LE(begin, end);
            ASSERT_LE(end, c.count);
            for (std::size_t i = begin; i < end; ++i) visits[i].fetch_add(1);
            std::scoped_lock held(lock);
            threads.insert(std::this_thread::get_id());
        });
        std::size_t wrong = 0;
        for (const auto& v : visits) wrong += v.load() != 1;
        EXPECT_EQ(wrong, 0u) << c.count << " over " << c.threads;
        EXPECT_LE(threads.size(), std::max(1u, c.threads)) << c.count;
    }
}

}  // namespace
}  // namespace ravelbox
