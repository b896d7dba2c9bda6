// The desktop behind Shell: the web view's events, the main window, dialogs, Trash, reveal, the
// launcher's progress, the user's language and the application's folders.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

#include "platform/gtk/web_host.h"
#include "platform/shell.h"

namespace ravelbox::gtk {

class GtkShell final : public app::Shell {
public:
    // `app_id` names the configuration and log folders and the launcher entry.
    explicit GtkShell(std::string app_id);

    // Main thread: the window and its web view; `on_exit` carries out an exit with its code.
    void attach(GtkWindow* window, WebHost* host);
    void detach();  // the window is gone
    void set_exit_handler(std::function<void(int)> on_exit) { on_exit_ = std::move(on_exit); }

    void emit(std::string_view event, std::string json) override;
    bool has_main_window() override;
    void present_main_window() override;
    void exit(int code) override;
    std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                     const std::optional<std::filesystem::path>& start) override;
    std::vector<std::filesystem::path> open_dialog(app::OpenKind kind,
                                                   const std::optional<std::filesystem::path>& start) override;
    void open_dialog_async(app::OpenKind kind, const std::optional<std::filesystem::path>& start,
                           std::function<void(std::vector<std::filesystem::path>)> done) override;
    void run_on_main(std::function<void()> work) override;
    std::vector<app::TrashFailure> trash(const std::vector<std::filesystem::path>& paths) override;
    tl::expected<void, std::string> reveal(const std::filesystem::path& path) override;
    void set_progress(std::optional<std::uint64_t> percent) override;
    std::optional<std::string> preferred_language() override;
    tl::expected<std::filesystem::path, std::string> config_folder() override;
    tl::expected<std::filesystem::path, std::string> log_folder() override;

    // The language tag for a locale name ("zh_CN.UTF-8" → "zh-CN"); none for "C" and "POSIX".
    static std::optional<std::string> language_tag(std::string_view locale);

private:
    // Shows a chooser on the main thread; `done` gets the chosen paths (none when dismissed) on the
    // main thread from the dialog's response.
    void show_chooser(GtkFileChooserAction action, bool multiple, std::string title,
                      std::optional<std::filesystem::path> start,
                      std::function<void(std::vector<std::filesystem::path>)> done);
    std::vector<std::filesystem::path> run_chooser(GtkFileChooserAction action, bool multiple, const char* title,
                                                   const std::optional<std::filesystem::path>& start);

    std::string app_id_;
    std::mutex mutex_;
    GtkWindow* window_ = nullptr;  // main thread only
    WebHost* host_ = nullptr;      // under mutex_
    std::atomic<bool> has_window_{false};
    std::function<void(int)> on_exit_;
};

}  // namespace ravelbox::gtk
