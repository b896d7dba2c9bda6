// How many threads a job spreads its work over: one rule for every place that decodes or
// extracts in parallel.
#pragma once

#include <cstdint>

namespace ravelbox {

// More workers than this gain little: they contend for the same disk and the same archive.
inline constexpr unsigned kMaxWorkers = 8;
// The guess when the process cannot tell how many processors it has.
inline constexpr unsigned kProcessorsWhenUnknown = 2;

// The processors this process may run on: its CPU affinity (a container or `taskset` may allow
// fewer than the machine has), else the count the machine reports, else kProcessorsWhenUnknown.
unsigned processors_for_process();

// Threads for `tasks` pieces of work that can run side by side on `processors` processors: at
// least 1, at most `tasks`, `processors` and kMaxWorkers.
unsigned worker_count(std::uint64_t tasks, unsigned processors);

}  // namespace ravelbox
