#include "tasks/trash.h"

#include "common/path_text.h"

namespace ravelbox::app {

std::optional<std::vector<std::filesystem::path>> claim_trash(TaskEntry& entry) {
    if (!is_whole_extraction(entry.job) || entry.status != TaskStatus::Done || entry.trashed ||
        entry.trash_in_flight || entry.sources.empty()) {
        return std::nullopt;
    }
    entry.trash_in_flight = true;
    return entry.sources;
}

namespace {

bool gone(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
}

// "a.7z.002: reason; a.7z.004: reason"
std::string refusal_text(const std::vector<TrashFailure>& failures) {
    std::string text;
    for (const auto& failure : failures) {
        if (!text.empty()) text += "; ";
        text += last_name_text(failure.path).value_or(path_text(failure.path));
        text += ": ";
        text += failure.reason;
    }
    return text;
}

}  // namespace

void trash_claimed(Tasks& tasks, std::uint64_t id, const std::vector<std::filesystem::path>& files) {
    bool moved_before = false;
    {
        std::scoped_lock lock(tasks.mutex);
        if (const TaskEntry* entry = find_entry(tasks, id)) moved_before = entry->trash_partly;
    }
    std::vector<std::filesystem::path> request;
    for (const auto& file : files) {
        if (!gone(file)) request.push_back(file);
    }
    // Nothing left of an archive that this task never began to move: the Trash itself says why
    // it cannot take it.
    if (request.empty() && !moved_before) request = files;
    std::vector<TrashFailure> failures;
    if (!request.empty()) failures = tasks.shell().trash(request);

    std::scoped_lock lock(tasks.mutex);
    TaskEntry* entry = find_entry(tasks, id);
    if (entry != nullptr) {
        entry->trash_in_flight = false;
        if (failures.size() < request.size()) entry->trash_partly = true;
        // Sent either way: a view sent while the request was on its way offered no Trash, and
        // after a refusal the page must offer it again.
        if (failures.empty()) entry->trashed = true;
        publish_task(tasks, *entry);
    }
    // emit only queues, so the notice may leave under the lock like every task_update.
    if (!failures.empty()) emit_notice(tasks, "trash_failed", refusal_text(failures));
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
