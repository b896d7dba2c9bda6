/*
 * Turns window, drag and launch events into path dispatches, page events and answers to quit
 * requests. A close, or an exit without a code, is refused while a task is live. Each drag takes a
 * new generation number, which lets a late classification be dropped after a drop or leave. URLs
 * and a second launch's arguments are reduced to local paths and queued.
 */
#include "app/run_events.h"

#include <system_error>

#include "app/window_state.h"
#include "ui/page_events.h"

namespace ravelbox::app {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist: "%20" becomes 2 * 16 + 0 = 32, a space, while a trailing "%2" is
        // copied as it stands, as is an escape with a non-hex digit.
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hex_value(text[i + 1]);
            int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

bool confirm_quit_if_busy(AppContext& app) {
    bool live = false;
    {
        // Released before the window is raised and the page is asked.
        std::scoped_lock lock(app.tasks->mutex);
        for (const auto& entry : app.tasks->entries) {
            if (is_live(entry.status)) {
                live = true;
                break;
            }
        }
    }
    if (!live) return false;
    raise_main_window(app);
    app.shell.emit(page_event::kConfirmQuit, "null");
    return true;
}

bool on_close_requested(AppContext& app) { return !confirm_quit_if_busy(app); }

bool on_exit_requested(AppContext& app, std::optional<int> code) {
    // Presence counts, not the value: code 0 passes too.
    if (code) return true;
    return !confirm_quit_if_busy(app);
}

void on_drag_enter(const AppHandle& app, std::vector<std::filesystem::path> paths) {
    // fetch_add returns the old value, so the + 1 gives this drag's own number: 1 for the first
    // drag.
    const std::uint64_t generation = app->ui.drag_generation.fetch_add(1) + 1;
    spawn_detached("drag classification", [app, paths = std::move(paths), generation]() mutable {
        classify_drag(app, std::move(paths), generation);
    });
}

void on_drop(const AppHandle& app, std::vector<std::filesystem::path> paths) {
    // Reset first, so that a classification still running is stale before the drop is dispatched.
    reset_drag_state(*app);
    start_dispatch(app, std::move(paths), false);
}

void on_drag_leave(AppContext& app) { reset_drag_state(app); }

void on_opened(const AppHandle& app, const std::vector<std::string>& urls) {
    std::vector<std::filesystem::path> paths;
    for (const auto& url : urls) {
        if (auto path = url_to_path(url)) paths.push_back(std::move(*path));
    }
    queue_open_paths(app, std::move(paths));
}

void on_second_instance(const AppHandle& app, const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].empty() || args[i][0] == '-') continue;
        std::filesystem::path path = cwd / std::filesystem::path(args[i]);  // an absolute argument replaces cwd
        if (path_exists(path)) paths.push_back(std::move(path));
    }
    queue_open_paths(app, std::move(paths));
    // Runs even when no path was left, so a bare second launch still brings the window forward.
    raise_main_window(*app);
}

std::optional<std::filesystem::path> url_to_path(std::string_view url) {
    // Only file URLs name local files.
    std::string_view rest = url;
    const std::size_t colon = rest.find(':');
    // "file" has four letters, so its colon sits at index 4; a missing colon (npos) fails here
    // too.
    if (colon != 4) return std::nullopt;
    for (std::size_t i = 0; i < 4; ++i) {
        // Setting bit 0x20 lowers an ASCII letter: 'F' (0x46) becomes 'f' (0x66).
        if ((rest[i] | 0x20) != "file"[i]) return std::nullopt;
    }
    rest.remove_prefix(colon + 1);
    // Cut before decoding, so an escaped "%3F" or "%23" stays part of the file name.
    if (auto end = rest.find_first_of("?#"); end != std::string_view::npos) rest = rest.substr(0, end);
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        // Without a slash this takes the whole rest, and the npos test below refuses it. The host
        // is compared case-sensitively.
        std::string_view authority = rest.substr(0, slash);
        if (!authority.empty() && authority != "localhost") return std::nullopt;
        if (slash == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(slash);
    }
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    return std::filesystem::path(percent_decode(rest));
}

std::vector<std::filesystem::path> command_line_paths(const std::vector<std::string>& args) {
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // An existing file whose name starts with a dash is dropped too, unless it is given as
        // "./-name".
        if (args[i].empty() || args[i][0] == '-') continue;
        std::filesystem::path path(args[i]);
        if (path_exists(path)) paths.push_back(std::move(path));
    }
    return paths;
}

}  // namespace ravelbox::app
