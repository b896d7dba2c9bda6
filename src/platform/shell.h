// Everything the application needs of the desktop, behind one interface: the GTK shell offers it
// to the program, FakeShell to the tests. Nothing else in src/ talks to the windowing system.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace ravelbox::app {

// What an open dialog lets the user choose.
enum class OpenKind { Files, Folder, Folders };

// A path that the Trash could not take, with the Trash's reason.
struct TrashFailure {
    std::filesystem::path path;
    std::string reason;
    bool operator==(const TrashFailure&) const = default;
};

class Shell {
public:
    virtual ~Shell() = default;

    // Queues the event for every page listener and returns at once; delivery happens later on the
    // main thread, in the order of the calls. A failure to deliver is dropped. Being only a queue,
    // it may be called while the task queue's lock is held.
    virtual void emit(std::string_view event, std::string json) = 0;

    // Whether the window labelled "main" exists.
    virtual bool has_main_window() = 0;
    // Unminimises, shows and focuses the main window.
    virtual void present_main_window() = 0;
    // Asks the event loop to end the program with this exit code.
    virtual void exit(int code) = 0;

    // Shows a folder picker on the main thread and blocks the caller until it closes; none when
    // the user dismissed it. Never called from the main thread.
    virtual std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                             const std::optional<std::filesystem::path>& start) = 0;
    // Shows an open dialog on the main thread and blocks the caller until it closes; the chosen
    // paths, empty when the user dismissed it. Never called from the main thread.
    // (A shell without dialogs answers as if the user dismissed it.)
    virtual std::vector<std::filesystem::path> open_dialog(OpenKind, const std::optional<std::filesystem::path>&) {
        return {};
    }
    // Shows an open dialog without blocking anyone: `done` gets the chosen paths (empty when the
    // user dismissed it) once the dialog answers. A shell without an event loop of its own answers
    // through `open_dialog`, at once.
    virtual void open_dialog_async(OpenKind kind, const std::optional<std::filesystem::path>& start,
                                   std::function<void(std::vector<std::filesystem::path>)> done) {
        done(open_dialog(kind, start));
    }
    // Runs `work` on the main thread, later; from any thread. (A shell without an event loop runs
    // it at once.)
    virtual void run_on_main(std::function<void()> work) { work(); }
    // Moves every path to the Trash in one request, going on past a path that it cannot move, so
    // one refusal never leaves the others behind; the paths it could not move, in order (none
    // when every path moved).
    virtual std::vector<TrashFailure> trash(const std::vector<std::filesystem::path>& paths) = 0;
    // Shows the path selected in the file manager; the failure's text otherwise.
    virtual tl::expected<void, std::string> reveal(const std::filesystem::path& path) = 0;
    // The application's progress indicator: a percentage, or none to remove it.
    virtual void set_progress(std::optional<std::uint64_t> percent) = 0;

    // The user's first preferred language as a BCP 47 tag ("zh-CN"); none when the system has none.
    virtual std::optional<std::string> preferred_language() = 0;
    // The application's configuration and log folders; the reason when they cannot be resolved.
    virtual tl::expected<std::filesystem::path, std::string> config_folder() = 0;
    virtual tl::expected<std::filesystem::path, std::string> log_folder() = 0;
};

}  // namespace ravelbox::app
