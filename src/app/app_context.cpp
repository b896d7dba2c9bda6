/*
 * Builds the shared context and offers two small helpers for the application layer, a path check
 * and a detached thread start.
 */
#include "app/app_context.h"

#include <exception>
#include <system_error>

#include "logging.h"

namespace ravelbox::app {

bool path_exists(const std::filesystem::path& path) {
    std::error_code ec;
    (void)std::filesystem::status(path, ec);
    // A dangling link gives false, and so does a path whose folders may not be searched.
    return !ec;
}

AppHandle new_app_context(Shell& shell, SettingsStore& settings, Ui& ui, std::shared_ptr<Tasks> tasks) {
    // Named members only: a braced value for a defaulted member would replace its default.
    return std::make_shared<AppContext>(
        AppContext{.shell = shell, .settings = settings, .ui = ui, .tasks = std::move(tasks), .extract = {}});
}

void spawn_detached(const char* what, std::function<void()> work) {
    try {
        // The catch covers only the start: an exception that escapes work on the new thread ends
        // the program.
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        app_logger(kErrorLog)->error("failed to spawn thread for {}: {}; the work is dropped", what, e.what());
    }
}

}  // namespace ravelbox::app
