#include "common/workers.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace ravelbox {

unsigned processors_for_process() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int allowed = CPU_COUNT(&set);
        if (allowed > 0) return static_cast<unsigned>(allowed);
    }
    const unsigned reported = std::thread::hardware_concurrency();
    return reported == 0 ? kProcessorsWhenUnknown : reported;
}

unsigned worker_count(std::uint64_t tasks, unsigned processors) {
    const std::uint64_t n = std::min<std::uint64_t>({tasks, processors, kMaxWorkers});
    return n == 0 ? 1 : static_cast<unsigned>(n);
}

}  // namespace ravelbox
