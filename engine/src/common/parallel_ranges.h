// Work over many independent items spread across threads in contiguous pieces, for the serial
// stretches of a job (per-entry bookkeeping before the workers start) that would otherwise run on
// one thread while the others wait.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace ravelbox {

// Calls fn(begin, end) for contiguous pieces that together cover [0, count), on up to `threads`
// threads, the caller's among them, and returns when all are done. Pieces never overlap, so fn
// may write to the items of its own piece without locks. When no thread can be started the
// caller runs the remaining pieces itself.
template <class Fn>
void for_each_range_in_parallel(std::size_t count, unsigned threads, const Fn& fn) {
    // Below this many items per thread, starting a thread costs more than the work.
    constexpr std::size_t kLeastPerThread = 512;
    std::size_t pieces = threads == 0 ? 1 : threads;
    if (count / kLeastPerThread < pieces) pieces = count / kLeastPerThread;
    if (pieces <= 1) {
        fn(std::size_t{0}, count);
        return;
    }
    const auto bound = [&](std::size_t piece) { return count * piece / pieces; };
    std::vector<std::jthread> helpers;
    helpers.reserve(pieces - 1);
    for (std::size_t piece = 1; piece < pieces; ++piece) {
        try {
            helpers.emplace_back([&fn, begin = bound(piece), end = bound(piece + 1)] { fn(begin, end); });
        } catch (const std::system_error&) {
            fn(bound(piece), bound(piece + 1));
        }
    }
    fn(bound(0), bound(1));
}

}  // namespace ravelbox
