// Everything a command reaches: the desktop, the task queue, the settings, the page-facing state,
// the asynchronous runtime, and the request functions that the task and shell layers provide.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "commands/browse_ahead.h"
#include "commands/pool.h"
#include "error/app_error.h"
#include "platform/shell.h"
#include "settings/settings_store.h"
#include "tasks/tasks.h"

namespace ravelbox::app {

// What browse_extract hands on to the request layer.
struct BrowseExtractRequest {
    std::string path;
    std::optional<Password> password;
    std::string encoding;
    std::optional<std::vector<std::uint64_t>> indexes;
    std::optional<std::string> dest;
};

// The kinds of pick's dialog; unknown kinds choose files.
enum class PickKind : std::uint8_t { Files, Folders, Folder };
PickKind pick_kind(std::string_view text);

// The chosen paths, or none when the dialog was cancelled or could not be shown.
using PickAnswer = std::function<void(std::optional<std::vector<std::string>>)>;

// The functions a command calls but does not own. Each may be left empty in a test that does not
// reach it; a command whose function is missing answers as if it had done nothing.
struct CommandServices {
    // The page's readiness and first touch, and the paths that waited for it.
    // mark_ready sets the ready flag and then takes the pending paths (in that order).
    std::function<std::vector<std::string>()> mark_ready;
    std::function<void()> mark_interacted;
    std::function<void()> raise_main_window;
    // Starts the open-paths thread.
    std::function<void(std::vector<std::string> paths, bool from_file_manager)> dispatch_open_paths;
    // Blocks until the request is decided (after a destination question when one is asked).
    std::function<void(std::vector<std::string> paths, bool test)> start_extract;
    std::function<tl::expected<std::uint64_t, AppError>(BrowseExtractRequest)> start_browse_extract;
    // One ClassifiedPath object per path that could be examined, in order.
    std::function<nlohmann::ordered_json(const std::vector<std::string>& paths)> classify_paths;
    // Moves a finished extraction's archive (every volume) to the Trash in one request, at most
    // one request per task at a time; sends the task's view or the "trash_failed" notice.
    std::function<void(std::uint64_t id)> trash_task;
    // Shows the dialog on the main thread and calls `answer` once when it closes; returns at once.
    std::function<void(PickKind kind, std::optional<std::string> start_folder, PickAnswer answer)> show_pick;
};

struct CommandContext {
    Shell& shell;
    std::shared_ptr<Tasks> tasks;
    SettingsStore& settings;
    CommandPool& pool;
    CommandServices services;
    // quit_now's wait for live tasks; shortened by tests only.
    std::chrono::milliseconds quit_deadline{5000};
    std::chrono::milliseconds quit_poll{50};
    // The listing begun with a browse request, for browse_open to take; none: always list.
    std::shared_ptr<BrowseAhead> browse_ahead{};
};

}  // namespace ravelbox::app
