// The body of a task's worker thread, and the folder question it may ask.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "settings/settings.h"
#include "tasks/tasks.h"

namespace ravelbox::app {

// Runs the task with this id to its outcome (destination, opening with passwords, extraction or
// compression) and ends with exactly one finish_task, also when something throws. The queue's
// TaskBody.
void run_task(const std::shared_ptr<Tasks>& tasks, std::uint64_t id);

// Asks the user where to extract through the shell's folder picker, titled in the language the
// settings choose, starting in `start` when that is an existing folder. None when dismissed.
// Blocks until the picker closes: never call it on the main thread. A picker that cannot be shown
// throws, and the caller treats that as a failure, not as a dismissal.
std::optional<std::filesystem::path> ask_destination(Tasks& tasks, const std::optional<std::filesystem::path>& start);

// The picker's title: Chinese when the language setting is "zh", or "auto" with a preferred
// language starting with "zh" (any letter case); English otherwise.
std::string destination_title(Language language, const std::optional<std::string>& preferred);

}  // namespace ravelbox::app
