// The names under which tasks are shown and recognised.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tasks/task_types.h"

namespace ravelbox::app {

// An extraction: the archive's file name. A compression: its name (given or suggested), a dot
// and the target's extension.
std::string task_display_name(const TaskJob& job);

// For a plain extraction (the whole archive, not a test): the first file of the archive's volume
// set, which tells two requests for one archive apart from two archives. None for other jobs.
std::optional<std::filesystem::path> task_first_volume(const TaskJob& job);

}  // namespace ravelbox::app
