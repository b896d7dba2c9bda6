#include <cstdlib>

#include "common/path_text.h"
#include "logging.h"
#include "tasks/quit_when_done.h"
#include "tasks/reveal.h"
#include "tasks/tasks.h"
#include "tasks/trash.h"

namespace ravelbox::app {
namespace {

bool is_clean(const TaskResult& result) { return result.skipped == 0 && result.failed == 0 && result.issues.empty(); }

}  // namespace

void finish_task(const std::shared_ptr<Tasks>& tasks, std::uint64_t id, TaskOutcome outcome) {
    const Settings settings = get_settings(tasks->settings());
    std::optional<AppError> failure;
    std::optional<std::vector<std::filesystem::path>> trash_files;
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
            const TaskKind kind = task_kind(entry->job);
            // A compression shows the name of the archive it really wrote, which may carry a
            // number added to avoid a name already taken.
            if (kind == TaskKind::Compress) {
                if (auto written = last_name_text(result.output)) entry->name = std::move(*written);
            }
            if (settings.reveal_after && kind != TaskKind::Test && !result.output.empty()) {
                tasks->pending_reveal = result.output;
            }
            const bool clean = is_clean(result);
            entry->result = std::move(result);
            // Only an extraction that wrote every entry of the archive lets its archive go.
            if (settings.trash_after && clean) trash_files = claim_trash(*entry);
        }
        publish_task(*tasks, *entry);
    }
    if (failure) app_logger(kTasksLog)->warn("task {} failed: {} ({})", id, failure->code, failure->detail);
    if (trash_files) trash_claimed(*tasks, id, *trash_files);

    pump_tasks(tasks);

    std::optional<std::string> reveal;
    {
        std::scoped_lock lock(tasks->mutex);
        for (const auto& entry : tasks->entries) {
            if (is_live(entry.status)) return;
        }
        reveal = std::move(tasks->pending_reveal);
        tasks->pending_reveal.reset();
    }
    if (reveal) reveal_output(*tasks, *reveal);
    if (settings.quit_after && all_done_for_quit(*tasks)) start_quit_thread(tasks);
}

}  // namespace ravelbox::app
