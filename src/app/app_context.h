// The program's shared records as the window, the run events and the page's first handler reach
// them. Threads of this layer hold their own reference, so a late one never outlives what it uses.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "commands/browse_ahead.h"
#include "platform/shell.h"
#include "settings/settings_store.h"
#include "tasks/tasks.h"
#include "ui/ui.h"

namespace ravelbox::app {

struct AppContext {
    Shell& shell;
    SettingsStore& settings;
    Ui& ui;
    std::shared_ptr<Tasks> tasks;
    // How the dispatch turns archives into tasks; the real request unless a test replaces it.
    std::function<void(std::vector<std::filesystem::path> archives, bool from_file_manager)> extract;
    // How long the window waits for the page before it shows itself anyway.
    std::chrono::milliseconds fallback_delay{10000};
    // The archive of a browse request is listed as the request goes to the page; the page's
    // browse_open takes that listing.
    std::shared_ptr<BrowseAhead> browse_ahead = std::make_shared<BrowseAhead>();
};

using AppHandle = std::shared_ptr<AppContext>;

// The program's context over its shared records, every other member at its default (the window
// waits the full fallback delay for the page).
AppHandle new_app_context(Shell& shell, SettingsStore& settings, Ui& ui, std::shared_ptr<Tasks> tasks);

// Whether the file system reports the path (links followed).
bool path_exists(const std::filesystem::path& path);

// Starts `work` on a detached thread of its own. A thread that cannot be started is logged and
// its work dropped: the program goes on without it.
void spawn_detached(const char* what, std::function<void()> work);

}  // namespace ravelbox::app
