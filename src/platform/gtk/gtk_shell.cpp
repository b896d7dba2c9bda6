#include "platform/gtk/gtk_shell.h"

#include <future>
#include <memory>

namespace ravelbox::gtk {

namespace {

using Work = std::function<void()>;

gboolean run_work(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

void drop_work(gpointer data) { std::unique_ptr<Work>(static_cast<Work*>(data)); }

std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown failure";
    if (error) g_error_free(error);
    return text;
}

struct ChooserState {
    std::function<void(std::vector<std::filesystem::path>)> done;
    GtkFileChooserNative* dialog = nullptr;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    std::unique_ptr<ChooserState> state(static_cast<ChooserState*>(data));
    std::vector<std::filesystem::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item; item = item->next) {
            char* path = g_file_get_path(G_FILE(item->data));
            if (path) chosen.emplace_back(path);
            g_free(path);
        }
        g_slist_free_full(files, g_object_unref);
    }
    g_object_unref(state->dialog);
    state->done(std::move(chosen));
}

}  // namespace

GtkShell::GtkShell(std::string app_id) : app_id_(std::move(app_id)) {}

void GtkShell::attach(GtkWindow* window, WebHost* host) {
    window_ = window;
    {
        std::scoped_lock lock(mutex_);
        host_ = host;
    }
    has_window_.store(true);
}

void GtkShell::detach() {
    has_window_.store(false);
    window_ = nullptr;
    std::scoped_lock lock(mutex_);
    host_ = nullptr;
}

void GtkShell::emit(std::string_view event, std::string json) {
    std::scoped_lock lock(mutex_);
    if (host_) host_->emit(std::string(event), std::move(json));
}

bool GtkShell::has_main_window() { return has_window_.load(); }

void GtkShell::present_main_window() {
    run_on_main([this] {
        if (!window_) return;
        gtk_window_deiconify(window_);
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_present(window_);
    });
}

void GtkShell::exit(int code) {
    run_on_main([this, code] {
        if (on_exit_) on_exit_(code);
    });
}

void GtkShell::run_on_main(std::function<void()> work) {
    auto owned = std::make_unique<Work>(std::move(work));
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run_work, owned.release(), drop_work);
}

void GtkShell::show_chooser(GtkFileChooserAction action, bool multiple, std::string title,
                            std::optional<std::filesystem::path> start,
                            std::function<void(std::vector<std::filesystem::path>)> done) {
    auto state = std::make_unique<ChooserState>();
    state->done = std::move(done);
    run_on_main([this, action, multiple, title = std::move(title), start = std::move(start), state = state.release()] {
        state->dialog = gtk_file_chooser_native_new(title.empty() ? nullptr : title.c_str(), window_, action, nullptr,
                                                    nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(state->dialog);
        gtk_file_chooser_set_select_multiple(chooser, multiple);
        // Always a real folder: left to itself the chooser opens on its recent files, where a
        // typed path and Return do nothing and Open stays disabled.
        std::error_code ec;
        std::filesystem::path folder;
        if (start && std::filesystem::is_directory(*start, ec)) folder = std::filesystem::absolute(*start, ec);
        if (folder.empty()) folder = g_get_home_dir();
        gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        g_signal_connect(state->dialog, "response", G_CALLBACK(on_chooser_response), state);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(state->dialog));
    });
}

std::vector<std::filesystem::path> GtkShell::run_chooser(GtkFileChooserAction action, bool multiple, const char* title,
                                                         const std::optional<std::filesystem::path>& start) {
    auto done = std::make_shared<std::promise<std::vector<std::filesystem::path>>>();
    auto answer = done->get_future();
    show_chooser(action, multiple, title ? title : "", start,
                 [done](std::vector<std::filesystem::path> chosen) { done->set_value(std::move(chosen)); });
    return answer.get();
}

std::optional<std::filesystem::path> GtkShell::pick_folder(const std::string& title,
                                                           const std::optional<std::filesystem::path>& start) {
    auto chosen = run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, title.c_str(), start);
    if (chosen.empty()) return std::nullopt;
    return chosen.front();
}

void GtkShell::open_dialog_async(app::OpenKind kind, const std::optional<std::filesystem::path>& start,
                                 std::function<void(std::vector<std::filesystem::path>)> done) {
    switch (kind) {
    case app::OpenKind::Files:
        return show_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, true, "", start, std::move(done));
    case app::OpenKind::Folder:
        return show_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, false, "", start, std::move(done));
    case app::OpenKind::Folders:
        return show_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, true, "", start, std::move(done));
    }
    done({});
}

std::vector<std::filesystem::path> GtkShell::open_dialog(app::OpenKind kind,
                                                         const std::optional<std::filesystem::path>& start) {
    auto done = std::make_shared<std::promise<std::vector<std::filesystem::path>>>();
    auto answer = done->get_future();
    open_dialog_async(kind, start,
                      [done](std::vector<std::filesystem::path> chosen) { done->set_value(std::move(chosen)); });
    return answer.get();
}

std::vector<app::TrashFailure> GtkShell::trash(const std::vector<std::filesystem::path>& paths) {
    std::vector<app::TrashFailure> failures;
    for (const auto& path : paths) {
        GFile* file = g_file_new_for_path(path.c_str());
        GError* error = nullptr;
        const bool moved = g_file_trash(file, nullptr, &error);
        g_object_unref(file);
        if (!moved) failures.push_back({path, take_error(error)});
    }
    return failures;
}

tl::expected<void, std::string> GtkShell::reveal(const std::filesystem::path& path) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    std::string why;
    if (bus) {
        GFile* file = g_file_new_for_path(path.c_str());
        char* uri = g_file_get_uri(file);
        g_object_unref(file);
        const char* uris[] = {uri, nullptr};
        GVariant* result = g_dbus_connection_call_sync(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_free(uri);
        g_object_unref(bus);
        if (result) {
            g_variant_unref(result);
            return {};
        }
        why = take_error(error);
    } else {
        why = take_error(error);
    }

    // No file manager answers: open the folder that holds the path instead.
    GFile* parent = g_file_new_for_path(path.parent_path().c_str());
    char* parent_uri = g_file_get_uri(parent);
    g_object_unref(parent);
    error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(parent_uri, nullptr, &error);
    g_free(parent_uri);
    if (opened) return {};
    return tl::unexpected(why + "; " + take_error(error));
}

void GtkShell::set_progress(std::optional<std::uint64_t> percent) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    std::string object = "/" + app_id_;
    for (char& c : object) {
        if (c == '.') c = '/';
        if (c == '-') c = '_';
    }
    std::string entry = "application://" + app_id_ + ".desktop";
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "progress", g_variant_new_double(percent ? double(*percent) / 100.0 : 0.0));
    g_variant_builder_add(&props, "{sv}", "progress-visible", g_variant_new_boolean(percent.has_value()));
    g_dbus_connection_emit_signal(bus, nullptr, object.c_str(), "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", entry.c_str(), &props), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

std::optional<std::string> GtkShell::language_tag(std::string_view locale) {
    std::string_view base = locale.substr(0, locale.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") return std::nullopt;
    std::string tag(base);
    for (char& c : tag) {
        if (c == '_') c = '-';
    }
    return tag;
}

std::optional<std::string> GtkShell::preferred_language() {
    const gchar* const* names = g_get_language_names();
    if (!names || !names[0]) return std::nullopt;
    return language_tag(names[0]);
}

tl::expected<std::filesystem::path, std::string> GtkShell::config_folder() {
    const char* base = g_get_user_config_dir();
    if (!base || !*base) return tl::unexpected(std::string("no configuration folder"));
    return std::filesystem::path(base) / app_id_;
}

tl::expected<std::filesystem::path, std::string> GtkShell::log_folder() {
    const char* base = g_get_user_state_dir();
    if (!base || !*base) return tl::unexpected(std::string("no state folder"));
    return std::filesystem::path(base) / app_id_;
}

}  // namespace ravelbox::gtk
