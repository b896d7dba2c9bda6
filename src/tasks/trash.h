// Moving a finished extraction's archive to the Trash, for finish_task and the page's request.
// A task whose archive is on its way to the Trash is marked under the queue's lock, so the two
// can never both send it, and its view stops offering the Trash meanwhile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "tasks/tasks.h"

namespace ravelbox::app {

// With the lock held: when the entry's view may offer the Trash (a whole extraction, done, not
// trashed, sources known) and no request is on its way, marks it and returns a copy of its
// sources; none otherwise.
std::optional<std::vector<std::filesystem::path>> claim_trash(TaskEntry& entry);

// Sends the claimed files that are still there to the Trash in one request, without the lock; a
// volume already gone (taken by an earlier request that stopped short, or by the user) is not
// asked for again. When every file is gone afterwards, the task (if it still exists) is marked
// trashed and its view sent. Otherwise the notice "trash_failed" names each file the Trash
// refused, with its reason, and the task offers the Trash again to finish the rest.
void trash_claimed(Tasks& tasks, std::uint64_t id, const std::vector<std::filesystem::path>& files);

// The page's request to move a task's archive to the Trash: nothing when the task does not
// qualify.
void trash_task(Tasks& tasks, std::uint64_t id);

}  // namespace ravelbox::app
