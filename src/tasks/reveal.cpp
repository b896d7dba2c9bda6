#include "tasks/reveal.h"

#include <filesystem>

namespace ravelbox::app {

void reveal_output(Tasks& tasks, const std::string& output) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::canonical(std::filesystem::path(output), ec);
    if (ec) {
        emit_notice(tasks, "reveal_failed", ec.message());
        return;
    }
    if (auto shown = tasks.shell().reveal(path); !shown) emit_notice(tasks, "reveal_failed", shown.error());
}

}  // namespace ravelbox::app
