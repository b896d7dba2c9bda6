// The main window and the paths that reach the program from outside the page: the file manager,
// the command line, a second launch and drops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"

namespace ravelbox::app {

// Unminimises, shows and focuses the main window; nothing when there is none.
void raise_main_window(AppContext& app);

// Waits the fallback delay, then raises the window unless the page reported ready meanwhile.
void show_window_fallback(const AppHandle& app);

// Paths from outside the program: dispatched at once once the page is ready, kept until it is
// otherwise. Every path is dispatched exactly once.
void queue_open_paths(const AppHandle& app, std::vector<std::filesystem::path> paths);

// Takes the paths that waited for the page (app_ready sets `ready` first, then calls this).
std::vector<std::filesystem::path> take_pending_paths(Ui& ui);

// Sorts existing paths into a browse request, extraction tasks or a compress request. Blocks while
// probing (and while a destination is asked): run it off the main thread (start_dispatch).
void dispatch_open_paths(const AppHandle& app, std::vector<std::filesystem::path> paths, bool from_file_manager);
void start_dispatch(const AppHandle& app, std::vector<std::filesystem::path> paths, bool from_file_manager);

// Probes a drag's paths and, on the main thread, reports its kind while `generation` is current.
void classify_drag(const AppHandle& app, std::vector<std::filesystem::path> paths, std::uint64_t generation);
// Moves the drag generation on and tells the page no drag is active.
void reset_drag_state(AppContext& app);

// The three events' payloads; a path that is not valid UTF-8 is left out (none when nothing is left).
std::string drag_state_json(bool active, std::uint64_t count, bool extract);
std::optional<std::string> browse_request_json(const std::filesystem::path& path);
std::optional<std::string> compress_request_json(const std::vector<std::filesystem::path>& paths);

}  // namespace ravelbox::app
