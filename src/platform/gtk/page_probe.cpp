// A window with the page and a scripted native side, for tests of the web host under a display:
// answers app_ready with default settings, records every message on standard output, emits the
// events named in RAVELBOX_PROBE_EVENTS after app_ready, and saves a snapshot when asked.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gtk/web_host.h"
#include "ravelbox/version.h"

using ravelbox::gtk::MessageKind;
using ravelbox::gtk::Reply;
using ravelbox::gtk::WebHost;

namespace {

const char* kReady =
    R"({"settings":{"language":"en","theme":"auto","open_action":"extract","dest_mode":"same","dest_dir":"",)"
    R"("folder_mode":"smart","conflict":"rename","skip_junk":true,"reveal_after":true,"trash_after":false,)"
    R"("quit_after":true,"auto_update":false,"compress_target":"zip","compress_level":"normal"},"tasks":[],)"
    R"("platform":"linux","version":")" RAVELBOX_VERSION R"(","locale":""})";

struct Probe {
    WebHost* host = nullptr;
    GtkWidget* window = nullptr;
    std::string snapshot;
};

void save_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto* probe = static_cast<Probe*>(data);
    GError* error = nullptr;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (surface) {
        cairo_surface_write_to_png(surface, probe->snapshot.c_str());
        cairo_surface_destroy(surface);
        std::printf("snapshot %s\n", probe->snapshot.c_str());
    } else {
        std::printf("snapshot failed: %s\n", error ? error->message : "?");
        if (error) g_error_free(error);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    Probe probe;
    if (const char* shot = std::getenv("RAVELBOX_PROBE_SNAPSHOT")) probe.snapshot = shot;

    WebHost host([&probe](MessageKind kind, std::string name, nlohmann::json args, Reply reply) {
        std::printf("%s %s %s\n", kind == MessageKind::Command ? "command" : "operation", name.c_str(), args.dump().c_str());
        std::fflush(stdout);
        if (kind == MessageKind::Command && name == "app_ready") {
            reply.ok(kReady);
            if (const char* events = std::getenv("RAVELBOX_PROBE_EVENTS")) {
                // One event per line: name, a blank, the JSON payload.
                std::string all = events;
                std::size_t start = 0;
                while (start < all.size()) {
                    std::size_t end = all.find('\n', start);
                    std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
                    start = end == std::string::npos ? all.size() : end + 1;
                    std::size_t gap = line.find(' ');
                    if (gap != std::string::npos) probe.host->emit(line.substr(0, gap), line.substr(gap + 1));
                }
            }
            if (!probe.snapshot.empty()) {
                g_timeout_add(1500, [](gpointer data) -> gboolean {
                    auto* p = static_cast<Probe*>(data);
                    webkit_web_view_get_snapshot(p->host->view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                                                 nullptr, save_snapshot, p);
                    return G_SOURCE_REMOVE;
                }, &probe);
            }
        } else if (kind == MessageKind::Command && name == "quit_now") {
            reply.ok("null");
            gtk_main_quit();
        } else {
            reply.ok("null");
        }
    });
    probe.host = &host;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    probe.window = window;
    gtk_window_set_title(GTK_WINDOW(window), "Ravelbox");
    gtk_window_set_default_size(GTK_WINDOW(window), 480, 640);
    gtk_container_add(GTK_CONTAINER(window), host.widget());
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    host.load();
    gtk_main();
    return 0;
}
