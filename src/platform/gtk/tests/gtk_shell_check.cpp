// GtkShell against a real web view and session bus: events from several threads reach the page in
// order, the Trash, reveal through a stand-in file manager and without one, and the launcher's
// progress signal. Prints "PASS" or the first failure. Run under a virtual display and a session bus.
#include <gtk/gtk.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_shell.h"
#include "platform/gtk/web_host.h"

namespace {

using ravelbox::gtk::GtkShell;
using ravelbox::gtk::WebHost;
namespace fs = std::filesystem;

constexpr int kThreads = 4;
constexpr int kPerThread = 500;

struct Check {
    GtkShell* shell = nullptr;
    WebHost* host = nullptr;
    bool started = false;
    std::vector<std::string> revealed;  // what the stand-in file manager was asked to show
    std::vector<double> progress;       // what the launcher heard
    // Set once the bus has given us the stand-in file manager's name.
    std::mutex name_mutex;
    std::condition_variable name_changed;
    bool name_owned = false;
};
Check check;

[[noreturn]] void fail(const std::string& why) {
    std::printf("FAIL: %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

void expect(bool ok, const std::string& why) {
    if (!ok) fail(why);
}

const char* kFileManagerXml =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup' direction='in'/></method></interface></node>";

void on_file_manager_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          GDBusMethodInvocation* invocation, gpointer) {
    GVariant* uris = g_variant_get_child_value(params, 0);
    gsize n = 0;
    const gchar** items = g_variant_get_strv(uris, &n);
    for (gsize i = 0; i < n; ++i) check.revealed.emplace_back(items[i]);
    g_free(items);
    g_variant_unref(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

void on_name_acquired(GDBusConnection*, const gchar*, gpointer) {
    {
        std::scoped_lock lock(check.name_mutex);
        check.name_owned = true;
    }
    check.name_changed.notify_all();
}

void on_launcher(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer) {
    GVariant* props = g_variant_get_child_value(params, 1);
    double value = -1;
    g_variant_lookup(props, "progress", "d", &value);
    check.progress.push_back(value);
    g_variant_unref(props);
}

void check_services() {
    GtkShell& shell = *check.shell;
    const fs::path folder = fs::temp_directory_path() / ("gtk-shell-check-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const fs::path file = folder / "to trash.txt";
    std::ofstream(file) << "x";

    // Reveal without a file manager gives a text; the Trash moves the file and never deletes it.
    std::thread([&shell, folder, file] {
        auto none = shell.reveal(file);
        expect(!none.has_value() && !none.error().empty(), "reveal without a file manager gave no failure text");
        auto trashed = shell.trash({file});
        expect(trashed.empty(), "trash failed: " + (trashed.empty() ? std::string() : trashed[0].reason));
        expect(!fs::exists(file), "the trashed file is still there");
        const char* data = std::getenv("XDG_DATA_HOME");
        expect(data && fs::exists(fs::path(data) / "Trash/files/to trash.txt"), "the file is not in the Trash");
        auto missing = shell.trash({folder / "gone"});
        expect(missing.size() == 1 && missing[0].path == folder / "gone" && !missing[0].reason.empty(),
               "trashing a missing file succeeded");
        // One path refused in the middle of a set: the ones after it still go.
        const fs::path first = folder / "set.7z.001";
        const fs::path third = folder / "set.7z.003";
        std::ofstream(first) << "1";
        std::ofstream(third) << "3";
        auto set = shell.trash({first, folder / "set.7z.002", third});
        expect(set.size() == 1 && set[0].path == folder / "set.7z.002", "the refused volume was not the one named");
        expect(!fs::exists(first) && !fs::exists(third), "a volume after the refused one was left behind");

        // With the stand-in file manager on the bus.
        shell.run_on_main([] {
            GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
            static const GDBusInterfaceVTable vtable = {on_file_manager_call, nullptr, nullptr, {}};
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                              nullptr, nullptr, nullptr);
            g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                         on_name_acquired, nullptr, nullptr, nullptr);
            g_dbus_connection_signal_subscribe(bus, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr,
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_launcher, nullptr, nullptr);
        });
        // The reveal goes out once the bus says the name is ours (the check's own time limit
        // covers a bus that never does).
        {
            std::unique_lock lock(check.name_mutex);
            check.name_changed.wait(lock, [] { return check.name_owned; });
        }
        auto revealed = shell.reveal(folder);
        expect(revealed.has_value(), "reveal with the stand-in file manager failed");
        shell.set_progress(42);
        shell.set_progress(std::nullopt);
        shell.run_on_main([folder] {
            // Our own two signals come back through the bus; looked for until both are there.
            g_timeout_add(20, +[](gpointer data) -> gboolean {
                if (check.progress.size() < 2) return G_SOURCE_CONTINUE;
                auto* where = static_cast<fs::path*>(data);
                expect(!check.revealed.empty(), "the stand-in file manager was never asked");
                expect(check.revealed.back() == "file://" + where->string(), "revealed " + check.revealed.back());
                expect(check.progress.size() == 2 && check.progress[0] > 0.41 && check.progress[0] < 0.43,
                       "the launcher did not hear 42%");
                fs::remove_all(*where);
                delete where;  // NOLINT: handed over just below
                std::printf("PASS\n");
                std::fflush(stdout);
                std::_Exit(0);
            }, new fs::path(folder));  // NOLINT
        });
    }).detach();
}

gboolean read_events(gpointer) {
    webkit_web_view_evaluate_javascript(
        check.host->view(), "JSON.stringify(window.__seen || [])", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer) {
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            if (!value) fail("the page could not be read");
            char* text = jsc_value_to_string(value);
            auto seen = nlohmann::json::parse(text);
            g_free(text);
            g_object_unref(value);
            if (seen.size() < kThreads * kPerThread) {
                g_timeout_add(100, read_events, nullptr);
                return;
            }
            expect(seen.size() == kThreads * kPerThread, "events: " + std::to_string(seen.size()));
            std::vector<int> next(kThreads, 0);
            for (const auto& event : seen) {
                const int t = event["t"];
                expect(event["i"] == next[t], "events of thread " + std::to_string(t) + " out of order");
                ++next[t];
            }
            check_services();
        },
        nullptr);
    return G_SOURCE_REMOVE;
}

void start_events() {
    const char* recorder =
        "window.__seen = []; const original = window.__ravelboxEvents;"
        "window.__ravelboxEvents = (batch) => { for (const [name, payload] of batch)"
        " if (name === 'probe') window.__seen.push(payload); return original && original(batch); };";
    webkit_web_view_evaluate_javascript(
        check.host->view(), recorder, -1, nullptr, nullptr, nullptr,
        +[](GObject*, GAsyncResult*, gpointer) {
            std::thread([] {
                std::vector<std::thread> threads;
                for (int t = 0; t < kThreads; ++t) {
                    threads.emplace_back([t] {
                        for (int i = 0; i < kPerThread; ++i) {
                            check.shell->emit("probe", nlohmann::json{{"t", t}, {"i", i}}.dump());
                        }
                    });
                }
                for (auto& thread : threads) thread.join();
                check.shell->run_on_main([] { read_events(nullptr); });
            }).detach();
        },
        nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    expect(!GtkShell::language_tag("C").has_value() && !GtkShell::language_tag("POSIX").has_value(),
           "language C gave a tag");
    expect(GtkShell::language_tag("zh_CN.UTF-8") == std::optional<std::string>("zh-CN"), "zh_CN.UTF-8");
    GtkShell shell("io.ravelbox.Check");
    WebHost host([](ravelbox::gtk::MessageKind, std::string name, nlohmann::json, ravelbox::gtk::Reply reply) {
        reply.err(nlohmann::json("no " + name).dump());
        if (!check.started) {
            check.started = true;
            start_events();
        }
    });
    check.shell = &shell;
    check.host = &host;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 640);
    gtk_container_add(GTK_CONTAINER(window), host.widget());
    gtk_widget_show_all(window);
    shell.attach(GTK_WINDOW(window), &host);
    host.load();
    g_timeout_add_seconds(60, +[](gpointer) -> gboolean { fail("timed out"); }, nullptr);
    gtk_main();
}
