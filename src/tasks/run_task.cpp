#include "tasks/run_task.h"

namespace ravelbox::app {

void run_task(const std::shared_ptr<Tasks>& tasks, std::uint64_t id) {
    finish_task(tasks, id, AppError{"other", "not ready"});
}

std::optional<std::filesystem::path> ask_destination(Tasks&, const std::optional<std::filesystem::path>&) {
    return std::nullopt;
}

std::string destination_title(Language, const std::optional<std::string>&) { return {}; }

}  // namespace ravelbox::app
