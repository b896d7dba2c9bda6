// The program's answers to window and run events and to a second launch.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.h"

namespace ravelbox::app {

// True when a task is live: the window was then raised and the page asked to confirm the quit.
bool confirm_quit_if_busy(AppContext& app);

// Whether the window may close (false: the close is prevented).
bool on_close_requested(AppContext& app);
// Whether an exit request passes: one with a code always does; one without passes only when no
// task is live.
bool on_exit_requested(AppContext& app, std::optional<int> code);

// The window's drag events. `enter` gets the dragged paths; `drop` the dropped ones.
void on_drag_enter(const AppHandle& app, std::vector<std::filesystem::path> paths);
void on_drop(const AppHandle& app, std::vector<std::filesystem::path> paths);
void on_drag_leave(AppContext& app);

// Files opened from the file manager, as URLs.
void on_opened(const AppHandle& app, const std::vector<std::string>& urls);

// Another launch's arguments (program path first) and working folder.
void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The path a file URL names: scheme "file", no host or "localhost", a path beginning with "/",
// percent-decoded to bytes (which need not be UTF-8); query and fragment ignored. None otherwise.
std::optional<std::filesystem::path> url_to_path(std::string_view url);

// The paths named on this launch's command line: options dropped, kept as given when they exist.
std::vector<std::filesystem::path> command_line_paths(const std::vector<std::string>& args);

}  // namespace ravelbox::app
