#include "tasks/quit_when_done.h"

#include <algorithm>
#include <thread>

#include "logging.h"
#include "tasks/task_thread.h"

namespace ravelbox::app {

bool all_done_for_quit(Tasks& tasks) {
    if (tasks.ui && tasks.ui->interacted.load()) return false;
    std::scoped_lock lock(tasks.mutex);
    if (tasks.entries.empty()) return false;
    return std::all_of(tasks.entries.begin(), tasks.entries.end(),
                       [](const TaskEntry& e) { return e.from_file_manager && e.status == TaskStatus::Done; });
}

void quit_when_done(const std::shared_ptr<Tasks>& tasks) {
    // sleep_for resumes after a signal on its own.
    std::this_thread::sleep_for(tasks->quit_delay);
    if (!get_settings(tasks->settings()).quit_after) return;
    if (all_done_for_quit(*tasks)) tasks->shell().exit(0);
}

void start_quit_thread(const std::shared_ptr<Tasks>& tasks) {
    auto started = start_detached_thread("quit-when-done", 256 * 1024, [tasks] { quit_when_done(tasks); });
    if (!started) {
        app_logger(kTasksLog)->warn("automatic quit skipped: {}", started.error());
    }
}

}  // namespace ravelbox::app
