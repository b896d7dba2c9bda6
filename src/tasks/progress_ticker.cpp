#include "tasks/progress_ticker.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace ravelbox::app {
namespace {

using namespace std::chrono_literals;
constexpr auto kTickInterval = 120ms;

bool any_busy(const Tasks& tasks) {
    return std::any_of(tasks.entries.begin(), tasks.entries.end(), [](const TaskEntry& e) { return is_busy(e.status); });
}

}  // namespace

void progress_ticker(const std::shared_ptr<Tasks>& tasks, std::stop_token stop) {
    // Wakes the idle wait below when a stop is requested.
    std::stop_callback wake(stop, [&] {
        std::scoped_lock lock(tasks->mutex);
        tasks->changed.notify_all();
    });
    while (!stop.stop_requested()) {
        std::optional<std::uint64_t> percent;
        bool busy = false;
        {
            std::scoped_lock lock(tasks->mutex);
            // Sent under the lock like every other update, so a view built here can never
            // arrive after a newer one that a worker builds next.
            for (const Task& view : progress_tick(tasks->entries, Clock::now())) emit_task_update(*tasks, view);
            percent = overall_percent(tasks->entries);
            busy = percent.has_value();
        }

        const std::uint64_t shown = percent ? *percent + 1 : 0;
        if (tasks->last_percent.exchange(shown) != shown && tasks->shell().has_main_window()) {
            tasks->shell().set_progress(percent);
        }

        if (busy) {
            std::this_thread::sleep_for(kTickInterval);
            continue;
        }
        std::unique_lock lock(tasks->mutex);
        tasks->changed.wait(lock, [&] { return stop.stop_requested() || any_busy(*tasks); });
    }
}

}  // namespace ravelbox::app
