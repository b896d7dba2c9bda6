// The window's small shared state: paths waiting for the page, the current drag, and whether the
// page is ready and the user has touched it. One per program, shared by the shell, the commands
// and the task queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace ravelbox::app {

struct Ui {
    // Opened paths that arrived before the page was ready, in arrival order. `ready` is read
    // under this mutex by whoever appends, and set before the list is taken, so every path is
    // dispatched exactly once.
    std::mutex pending_mutex;
    std::vector<std::filesystem::path> pending;
    // Moved on by every drag enter, drop and leave; a classification that finds it changed is
    // not sent.
    std::atomic<std::uint64_t> drag_generation{0};
    // The page has reported ready; never goes back.
    std::atomic<bool> ready{false};
    // The user pressed a key or a pointer button in the page; from then on the program never
    // quits by itself.
    std::atomic<bool> interacted{false};
};

}  // namespace ravelbox::app
