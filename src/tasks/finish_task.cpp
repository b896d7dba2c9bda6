#include "common/path_text.h"
#include "logging.h"
#include "tasks/tasks.h"

namespace ravelbox::app {

void finish_task(const std::shared_ptr<Tasks>& tasks, std::uint64_t id, TaskOutcome outcome) {
    std::optional<AppError> failure;
    {
        std::scoped_lock lock(tasks->mutex);
        TaskEntry* entry = find_entry(*tasks, id);
        // A task that is gone, or that already ended, has nothing left to close; a second outcome
        // for one run must not overwrite the first.
        if (entry == nullptr || !is_live(entry->status)) return;

        if (auto* err = std::get_if<AppError>(&outcome)) {
            if (err->code == "cancelled") {
                entry->status = TaskStatus::Cancelled;
            } else {
                entry->status = TaskStatus::Failed;
                failure = *err;
                entry->error = std::move(*err);
            }
        } else {
            auto& result = std::get<TaskResult>(outcome);
            entry->status = TaskStatus::Done;
            // A compression shows the name of the archive it really wrote, which may carry a
            // number added to avoid a name already taken.
            if (task_kind(entry->job) == TaskKind::Compress) {
                if (auto written = last_name_text(result.output)) entry->name = std::move(*written);
            }
            entry->result = std::move(result);
        }
        publish_task(*tasks, *entry);
    }
    if (failure) app_logger(kTasksLog)->warn("task {} failed: {} ({})", id, failure->code, failure->detail);
    pump_tasks(tasks);
}

}  // namespace ravelbox::app
