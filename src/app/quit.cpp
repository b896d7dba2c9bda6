/*
 * Cancels the live tasks, waits a bounded time for their workers and then asks the shell to exit,
 * on a detached thread so that the caller is not held up.
 */
#include "app/quit.h"

#include <thread>

namespace ravelbox::app {

void cancel_live_tasks_and_wait(Tasks& tasks, std::chrono::milliseconds wait) {
    std::vector<std::uint64_t> live;
    {
        // Ids are collected first so that cancel_task runs without this lock held.
        std::scoped_lock lock(tasks.mutex);
        for (const auto& entry : tasks.entries) {
            if (is_live(entry.status)) live.push_back(entry.id);
        }
    }
    for (std::uint64_t id : live) cancel_task(tasks, id);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (tasks.live_workers() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void cancel_and_exit(const AppHandle& app, int code) {
    // The copied handle keeps the context alive on the detached thread.
    auto work = [app, code] {
        cancel_live_tasks_and_wait(*app->tasks, kQuitWait);
        app->shell.exit(code);
    };
    try {
        std::thread(work).detach();
    } catch (const std::exception&) {
        // No thread to wait on: exit now; the tasks end with the process.
        app->shell.exit(code);
    }
}

}  // namespace ravelbox::app
