/*
 * Sorts paths that arrive from outside the page into a browse request, extraction or a compress
 * request, and tells the page what a drag holds. Arriving paths either wait in the Ui's pending
 * list or go through start_dispatch to dispatch_open_paths, which probes them and picks the
 * outcome. The ready flag and the pending list work as a pair under pending_mutex. Drag results
 * carry a generation number, and reset_drag_state outdates the ones still under way.
 */
#include "app/window_state.h"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "logging.h"
#include "ravelbox/detect.h"
#include "settings/settings_store.h"
#include "ui/page_events.h"

namespace ravelbox::app {

namespace {

// Bounds the probing for one drag: with 200 paths, only the first 64 decide the mode.
constexpr std::size_t kDragProbeLimit = 64;

// Building a json string does not check its bytes; the strict dump does, and throws type_error on
// bad UTF-8. The dumped text itself is not needed.
bool valid_utf8(const std::string& text) {
    try {
        (void)nlohmann::json(text).dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

// The path as text for the page, or none (logged) when its bytes are not UTF-8.
std::optional<std::string> page_text(const std::filesystem::path& path) {
    std::string text = path.native();
    if (valid_utf8(text)) return text;
    // The replace handler matters here: a strict dump would throw on the very bytes being
    // reported.
    app_logger(kTasksLog)->warn("left out a path that is not valid UTF-8: {}", nlohmann::json(text).dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace));
    return std::nullopt;
}

}  // namespace

void raise_main_window(AppContext& app) {
    if (!app.shell.has_main_window()) return;
    app.shell.present_main_window();
}

void show_window_fallback(const AppHandle& app) {
    // A sleep cut short by a signal is resumed: sleep_for keeps to the monotonic deadline.
    std::this_thread::sleep_for(app->fallback_delay);
    if (!app->ui.ready.load()) raise_main_window(*app);
}

void queue_open_paths(const AppHandle& app, std::vector<std::filesystem::path> paths) {
    if (paths.empty()) return;
    {
        // The flag is read under the lock that take_pending_paths also holds. As ready is set
        // before the list is taken, a path is either added before the take or sees ready and goes
        // on; without the lock it could be added after the take and stay there.
        std::scoped_lock lock(app->ui.pending_mutex);
        if (!app->ui.ready.load()) {
            app->ui.pending.insert(app->ui.pending.end(), std::make_move_iterator(paths.begin()),
                                   std::make_move_iterator(paths.end()));
            return;
        }
    }
    start_dispatch(app, std::move(paths), true);
}

std::vector<std::filesystem::path> take_pending_paths(Ui& ui) {
    std::scoped_lock lock(ui.pending_mutex);
    // Leaves an empty list behind, so a second call returns nothing.
    return std::exchange(ui.pending, {});
}

std::string drag_state_json(bool active, std::uint64_t count, bool extract) {
    // For three plain files this gives active true, count 3 and mode "compress".
    nlohmann::json payload = {{"active", active}, {"count", count}, {"mode", extract ? "extract" : "compress"}};
    return payload.dump();
}

std::optional<std::string> browse_request_json(const std::filesystem::path& path) {
    auto text = page_text(path);
    if (!text) return std::nullopt;
    return nlohmann::json{{"path", *text}}.dump();
}

std::optional<std::string> compress_request_json(const std::vector<std::filesystem::path>& paths) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& path : paths) {
        if (auto text = page_text(path)) list.push_back(*text);
    }
    if (list.empty()) return std::nullopt;
    return nlohmann::json{{"paths", list}}.dump();
}

void dispatch_open_paths(const AppHandle& app, std::vector<std::filesystem::path> paths, bool from_file_manager) {
    std::vector<std::filesystem::path> kept;
    for (auto& path : paths) {
        if (!path_exists(path)) continue;
        // Compares the native text, so "a//b" and "a/b" stay separate although path equality would
        // join them. The first occurrence keeps its place.
        if (std::find_if(kept.begin(), kept.end(), [&](const auto& k) { return k.native() == path.native(); }) !=
            kept.end())
            continue;
        kept.push_back(std::move(path));
    }
    if (kept.empty()) return;
    raise_main_window(*app);

    std::vector<std::filesystem::path> archives;
    for (const auto& path : kept) {
        if (probe_archive(path)) {
            archives.push_back(path);
        } else if (!from_file_manager) {
            // One non-archive turns the whole set into a compress request, unless it came from the
            // file manager, where it is only passed over. For a.zip with notes.txt, the first case
            // compresses both and the second handles a.zip alone.
            archives.clear();
            break;
        }
    }

    if (archives.empty()) {
        if (auto payload = compress_request_json(kept)) app->shell.emit(page_event::kCompressRequest, std::move(*payload));
        return;
    }
    // The browse setting applies to a single archive only; two or more go to extraction whatever
    // it says.
    if (archives.size() == 1 && get_settings(app->settings).open_action == OpenAction::Browse) {
        if (auto payload = browse_request_json(archives.front())) {
            // Listed from now on, while the request reaches the page and the page asks.
            if (auto text = page_text(archives.front()); text && app->browse_ahead) {
                auto work = app->browse_ahead->begin(*text, app->shell.preferred_language());
                spawn_detached("browse ahead", [work = std::move(work)] {
                    work.list();
                    work.linger();
                });
            }
            app->shell.emit(page_event::kBrowseRequest, std::move(*payload));
        }
        return;
    }
    if (app->extract) app->extract(std::move(archives), from_file_manager);
}

void start_dispatch(const AppHandle& app, std::vector<std::filesystem::path> paths, bool from_file_manager) {
    // The lambda holds its own handle and paths because it can outlive the caller, and is mutable
    // so that the paths can be moved out of it.
    spawn_detached("opened paths", [app, paths = std::move(paths), from_file_manager]() mutable {
        dispatch_open_paths(app, std::move(paths), from_file_manager);
    });
}

void classify_drag(const AppHandle& app, std::vector<std::filesystem::path> paths, std::uint64_t generation) {
    const std::size_t count = paths.size();
    const std::size_t probed = std::min(count, kDragProbeLimit);
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < probed; ++i) {
        if (probe_archive(paths[i])) ++accepted;
    }
    // The count test keeps an empty drag from passing as extract, since 0 == 0 would hold. The
    // page still receives the full count, not the probed one.
    const bool extract = count > 0 && accepted == probed;
    // Compared on the main thread, where drops and leaves move the generation on, so a result
    // that lost the race to a drop never reaches the page after the drop's reset.
    app->shell.run_on_main([app, generation, count, extract] {
        if (app->ui.drag_generation.load() != generation) return;
        app->shell.emit(page_event::kDragState, drag_state_json(true, count, extract));
    });
}

void reset_drag_state(AppContext& app) {
    // Moved on before the event is sent, so a classification still queued with the old number
    // fails its comparison.
    app.ui.drag_generation.fetch_add(1);
    app.shell.emit(page_event::kDragState, drag_state_json(false, 0, true));
}

}  // namespace ravelbox::app
