/*
 * Runs the program as a single GApplication instance, from the argument scan to the end of the
 * process. app_main prepares the configuration, the shell and the signal handlers, then enters the
 * loop; start-up opens the logs and the ways out, and the first command line creates the window
 * and then the shared records. The C callbacks share one static Program and test its app handle,
 * which stays null until setup has built the settings, Ui and tasks. A destroyed window, the quit
 * action and Unix signals end through task cancellation, while an exit code passed to the shell's
 * handler ends the process directly.
 */
#include "app/app_main.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "app/drag_glue.h"
#include "app/quit.h"
#include "app/run_events.h"
#include "app/shell_config.h"
#include "app/window_state.h"
#include "logging.h"
#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/open_filter.h"
#include "platform/gtk/page_colour.h"
#include "platform/gtk/restart.h"
#include "platform/gtk/web_host.h"
#include "requests/requests.h"
#include "tasks/progress_ticker.h"
#include "tasks/run_task.h"

namespace ravelbox::app {

std::span<const unsigned char> window_icon_png();

namespace {

// One per process; it lives until the process ends by _exit, so nothing here is ever torn down.
struct Program {
    ShellConfig config;
    PageHandlers handlers;
    bool automation = false;
    std::unique_ptr<gtk::GtkShell> shell;
    GApplication* application = nullptr;  // set before the loop runs
    std::unique_ptr<SettingsStore> settings;
    std::shared_ptr<Ui> ui;
    // Null until setup assigns it; the callbacks take a non-null handle to mean that the settings,
    // Ui and tasks exist.
    AppHandle app;
    std::unique_ptr<gtk::WebHost> host;
    // Null before create_window and again once the window is destroyed.
    GtkWindow* window = nullptr;
    std::stop_source ticker_stop;
    // Set by the first exit that goes through the tasks, so a second signal, or the window's
    // destruction meanwhile, does not start another cancellation.
    bool exiting = false;
};

Program& program() {
    static Program the_program;
    return the_program;
}

void flush_output() {
    spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& logger) { logger->flush(); });
    std::fflush(stdout);
    std::fflush(stderr);
}

// _exit runs no static destructors, so detached threads can't find the shared records torn down
// under them. It also skips the usual flushing, which is why flush_output comes first.
[[noreturn]] void end_process(int code) {
    flush_output();
    _exit(code);
}

// An exit that no code came with and that may not be refused: live tasks are cancelled and given
// a few seconds, then the program ends.
void exit_after_tasks(int code) {
    Program& p = program();
    if (p.exiting) return;
    p.exiting = true;
    // Without a context there are no tasks to cancel, so the process ends at once.
    if (!p.app) end_process(code);
    cancel_and_exit(p.app, code);
}

// The "quit" action and the like: refused while the window is there and work is live.
void request_exit_without_code() {
    Program& p = program();
    if (!p.app) end_process(0);
    // With no main window the refusal check is skipped, and live work can't hold the exit back.
    if (p.shell->has_main_window() && !on_exit_requested(*p.app, std::nullopt)) return;
    exit_after_tasks(0);
}

// GLib calls this from the main loop, not inside the signal itself, so ordinary code may run here.
// The exit code follows the shell convention: SIGINT (2) gives 130, SIGTERM (15) gives 143. The
// source stays installed, so a repeated signal comes back here and the exiting flag absorbs it.
gboolean on_signal(gpointer data) {
    exit_after_tasks(128 + GPOINTER_TO_INT(data));
    return G_SOURCE_CONTINUE;
}

CommandReply reply_for(std::shared_ptr<gtk::Reply> reply) {
    std::function<void(std::string_view, std::string)> packed;
    // packed stays empty when the reply takes no script, so the receiver must test it before
    // calling.
    if (reply->takes_script()) packed = [reply](std::string_view form, std::string json) { reply->ok_packed(form, std::move(json)); };
    return CommandReply{[reply](std::string json) { reply->ok(std::move(json)); },
                        [reply](std::string json) { reply->err(std::move(json)); }, std::move(packed)};
}

void on_page_message(gtk::MessageKind kind, std::string name, nlohmann::json args, gtk::Reply reply) {
    Program& p = program();
    // std::function copies what it holds, so the success and error callbacks share one reply
    // through a pointer.
    auto shared = std::make_shared<gtk::Reply>(std::move(reply));
    // The page begins loading before setup builds the context, so a message that finds none is
    // answered with an error instead of leaving the page waiting.
    if (!p.app) {
        shared->err(nlohmann::json("the program is still starting").dump());
        return;
    }
    route_page_message(p.app, p.handlers, kind == gtk::MessageKind::Operation, name, args, reply_for(shared));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
    Program& p = program();
    if (p.app && !on_close_requested(*p.app)) return TRUE;  // kept open; the page asks
    // FALSE lets GTK go on to destroy the window, which leads to on_destroy and the exit.
    return FALSE;
}

// Reached by an accepted close and by a direct gtk_widget_destroy. The shell lets go of the window
// before the exit begins, since cancelling tasks may take a while and the widget is already going.
void on_destroy(GtkWidget*, gpointer) {
    Program& p = program();
    p.shell->detach();
    p.window = nullptr;
    exit_after_tasks(0);
}

void set_window_icon(GtkWindow* window) {
    auto icon = window_icon_png();
    // The stream neither copies nor frees the icon bytes, so they must outlive it.
    GInputStream* stream = g_memory_input_stream_new_from_data(icon.data(), static_cast<gssize>(icon.size()), nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (!pixbuf) return;
    gtk_window_set_icon(window, pixbuf);
    // The window holds its own reference to the icon, so this one can go.
    g_object_unref(pixbuf);
}

void create_window(GtkApplication* application) {
    Program& p = program();
    // The host comes first because the window takes its widget as content and the shell is given
    // both.
    p.host = std::make_unique<gtk::WebHost>(on_page_message, p.automation);
#ifdef RAVELBOX_AUTOMATION
    // A session closes its browsing context when it ends: the window goes, which no live task
    // holds back, and the program ends with the session.
    if (p.automation) {
        g_signal_connect(p.host->view(), "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                             // Destroying the window directly sends no delete-event, so on_delete
                             // is not asked, but on_destroy still runs and ends the program.
                             if (GtkWindow* window = program().window) gtk_widget_destroy(GTK_WIDGET(window));
                         }),
                         nullptr);
    }
#endif
    GtkWidget* window = gtk_application_window_new(application);
    p.window = GTK_WINDOW(window);
    gtk_window_set_title(p.window, p.config.product_name.c_str());
    gtk_window_set_default_size(p.window, p.config.width, p.config.height);
    GdkGeometry limits{};
    limits.min_width = p.config.min_width;
    limits.min_height = p.config.min_height;
    gtk_window_set_geometry_hints(p.window, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(p.window, GTK_WIN_POS_CENTER);
    set_window_icon(p.window);
    gtk_container_add(GTK_CONTAINER(window), p.host->widget());
    // Only the page's widget is shown here; the window itself stays hidden until later, so setup
    // can still colour it.
    gtk_widget_show(p.host->widget());
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);
    p.shell->attach(p.window, p.host.get());
    p.host->load();
}

// The start-up hook: settings, the shared records, the ticker, the command line, the fallback.
bool setup(const std::vector<std::string>& args) {
    Program& p = program();
    auto config_folder = p.shell->config_folder();
    if (!config_folder) {
        std::fprintf(stderr, "Failed to setup app: %s\n", config_folder.error().c_str());
        // Without a configuration folder the program can't start, unlike a missing log folder,
        // which on_startup only reports.
        end_process(1);
    }
    std::filesystem::path settings_path = *config_folder / "settings.json";
    // The settings come before everything else in setup: the theme is read from them, and both the
    // tasks and the context are built on them.
    p.settings = std::make_unique<SettingsStore>(settings_path, load_settings(settings_path));
    // Before the window is first shown, so its first frame is already the page's colour.
    const ThemeChoice theme = get_settings(*p.settings).theme;
    // The desktop's preference counts only for Auto; an explicit theme choice overrides it.
    const bool dark = theme == ThemeChoice::Dark ||
                      (theme == ThemeChoice::Auto && gtk::desktop_prefers_dark(GTK_WIDGET(p.window)));
    gtk::fill_before_page(p.window, p.host->view(), std::string(page_background(dark)));
    p.ui = std::make_shared<Ui>();
    auto tasks = std::make_shared<Tasks>(*p.shell, *p.settings, run_task);
    tasks->ui = p.ui;
    try {
        // The thread captures its own reference to the tasks. If it can't be started, the program
        // goes on without the ticker.
        std::thread([tasks, stop = p.ticker_stop.get_token()] { progress_ticker(tasks, stop); }).detach();
    } catch (const std::exception& e) {
        app_logger(kErrorLog)->error("failed to spawn thread for the progress ticker: {}", e.what());
    }
    // Assigned only after the records it refers to exist, because a non-null handle opens the way
    // for the other callbacks.
    p.app = new_app_context(*p.shell, *p.settings, *p.ui, tasks);
    p.app->extract = [tasks](std::vector<std::filesystem::path> archives, bool from_file_manager) {
        start_extract(tasks, std::move(archives), from_file_manager, false);
    };
    connect_drag_events(p.host->widget(), p.app);
    // Only the first launch queues its paths here; later ones arrive through on_second_instance.
    queue_open_paths(p.app, command_line_paths(args));
    AppHandle app = p.app;
    spawn_detached("window fallback", [app] { show_window_fallback(app); });
    return true;
}

// The result includes the program name as its first entry. GLib hands over the array, so it is
// freed here once the strings are copied.
std::vector<std::string> arguments_of(GApplicationCommandLine* command_line) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    g_strfreev(argv);
    return args;
}

// GApplication emits this once, in the primary instance only and before its first command line, so
// the logs are ready before the window or the settings are.
void on_startup(GApplication* application, gpointer) {
    Program& p = program();
    if (auto logs = p.shell->log_folder()) {
        init_logging(*logs);
    } else {
        std::fprintf(stderr, "no log folder: %s\n", logs.error().c_str());
    }
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) { request_exit_without_code(); }),
                     nullptr);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(quit));
    g_object_unref(quit);
    p.shell->set_exit_handler([](int code) { end_process(code); });
    // Both handlers belong to the main loop and start to work only while it runs; the signal
    // number travels as the callback's data.
    g_unix_signal_add_full(G_PRIORITY_HIGH, SIGINT, on_signal, GINT_TO_POINTER(SIGINT), nullptr);
    g_unix_signal_add_full(G_PRIORITY_HIGH, SIGTERM, on_signal, GINT_TO_POINTER(SIGTERM), nullptr);
}

// Runs in the primary instance for its own launch and for each later one; the returned value
// becomes the exit status of the launch that sent the command line.
int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer) {
    Program& p = program();
    std::vector<std::string> args = arguments_of(command_line);
    if (g_application_command_line_get_is_remote(command_line)) {
        // Relative paths belong to the folder where the other launch was started, not to this
        // process's folder.
        const gchar* cwd = g_application_command_line_get_cwd(command_line);
        if (p.app) on_second_instance(p.app, args, cwd ? std::filesystem::path(cwd) : std::filesystem::path());
        return 0;
    }
    if (!p.window) {
        // The window must exist before setup, which colours it and connects drag events to the
        // page's widget.
        create_window(GTK_APPLICATION(application));
        setup(args);
    }
    return 0;
}

void on_open(GApplication*, GFile** files, gint count, gchar*, gpointer) {
    Program& p = program();
    if (!p.app) return;
    std::vector<std::string> urls;
    for (gint i = 0; i < count; ++i) {
        // The returned string is owned here: emplace_back copies it and g_free releases it, which
        // also accepts null.
        char* uri = g_file_get_uri(files[i]);
        if (uri) urls.emplace_back(uri);
        g_free(uri);
    }
    on_opened(p.app, urls);
}

#ifdef RAVELBOX_AUTOMATION
// Hands the session the view already in the window instead of a new one, so a test drives the real
// page.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer) {
    Program& p = program();
    return p.host ? p.host->view() : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    Program& p = program();
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, p.config.identifier.c_str());
    webkit_application_info_set_version(info, 0, 1, 1);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), nullptr);
}
#endif

}  // namespace

int app_main(int argc, char** argv, PageHandlers handlers) {
    Program& p = program();
    p.handlers = std::move(handlers);
    for (int i = 1; i < argc; ++i) {
        // The flag is only noticed, not removed, so it still reaches the command-line handler with
        // the other arguments.
        if (std::string_view(argv[i]) == "--automation") p.automation = true;
    }
#ifndef RAVELBOX_AUTOMATION
    // A build without automation support ignores the flag.
    p.automation = false;
#endif
    // The configuration comes first because the shell and the application both need its
    // identifier.
    p.config = generated_context_on_large_stack();
    p.shell = std::make_unique<gtk::GtkShell>(p.config.identifier);

    // A driven instance stays unique as well, so a later launch hands its paths to the window
    // under test exactly as it would to a user's.
    const auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_HANDLES_OPEN);
    GtkApplication* application = gtk_application_new(p.config.identifier.c_str(), flags);
    if (!application) {
        std::fputs("failed to build the app\n", stderr);
        std::abort();
    }
#ifdef RAVELBOX_AUTOMATION
    if (p.automation) {
        WebKitWebContext* context = webkit_web_context_get_default();
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
#endif
    p.application = G_APPLICATION(application);
    // The application registers on this same shared connection; the filter is there before it,
    // so every Open call from the desktop passes through it. The reference lives with the process.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        // The predicate accepts an address only if url_to_path can turn it into a path. Without a
        // session bus the filter is left out and the start goes on.
        gtk::filter_open_calls(bus, [](std::string_view uri) { return url_to_path(uri).has_value(); });
    }
    g_signal_connect(application, "startup", G_CALLBACK(on_startup), nullptr);
    // With G_APPLICATION_HANDLES_COMMAND_LINE the first launch is reported through this signal
    // too, so the window is created there and no activate handler is needed.
    g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), nullptr);
    g_signal_connect(application, "open", G_CALLBACK(on_open), nullptr);
    const int status = g_application_run(G_APPLICATION(application), argc, argv);
    // Reached by a second launch after its hand-over, or when the loop ends without an exit.
    end_process(status);
}

std::string restart_program(const std::filesystem::path& executable) {
    Program& p = program();
    // The exit carries its code, so it passes whatever is live; the tasks were cancelled before.
    if (p.app && !on_exit_requested(*p.app, kRestartExitCode)) return "the restart was refused";
    app_logger(kErrorLog)->info("restarting into {}", executable.string());
    // Replacing the process discards whatever is still buffered in memory, so the log line above
    // must be written out first.
    flush_output();
    std::string failure = gtk::restart_as_single_instance(p.application, executable);
    // Reached only when the replacement failed: a successful one does not return.
    app_logger(kErrorLog)->error("restart failed: {}", failure);
    return failure;
}

}  // namespace ravelbox::app
