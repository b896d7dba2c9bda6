#include "tasks/trash.h"

namespace ravelbox::app {

std::optional<std::vector<std::filesystem::path>> claim_trash(TaskEntry& entry) {
    if (!is_whole_extraction(entry.job) || entry.status != TaskStatus::Done || entry.trashed ||
        entry.trash_in_flight || entry.sources.empty()) {
        return std::nullopt;
    }
    entry.trash_in_flight = true;
    return entry.sources;
}

void trash_claimed(Tasks& tasks, std::uint64_t id, const std::vector<std::filesystem::path>& files) {
    auto moved = tasks.shell().trash(files);
    std::scoped_lock lock(tasks.mutex);
    TaskEntry* entry = find_entry(tasks, id);
    if (entry != nullptr) {
        entry->trash_in_flight = false;
        if (moved) {
            entry->trashed = true;
            publish_task(tasks, *entry);
        }
    }
    // emit only queues, so the notice may leave under the lock like every task_update.
    if (!moved) emit_notice(tasks, "trash_failed", moved.error());
}

void trash_task(Tasks& tasks, std::uint64_t id) {
    std::optional<std::vector<std::filesystem::path>> files;
    {
        std::scoped_lock lock(tasks.mutex);
        if (TaskEntry* entry = find_entry(tasks, id)) files = claim_trash(*entry);
    }
    if (files) trash_claimed(tasks, id, *files);
}

}  // namespace ravelbox::app
