#include "app/drag_glue.h"

#include "app/run_events.h"

#include <memory>

namespace ravelbox::app {

namespace {

struct DragGlue {
    AppHandle app;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    bool inside = false;         // a drag is over the widget (its enter was reported)
    bool dropping = false;       // the drop's data is on its way
    bool leave_pending = false;  // a leave not yet known to be the one GTK sends before a drop
};

bool offers_uris(DragGlue& glue, GdkDragContext* context) {
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next) {
        if (GDK_POINTER_TO_ATOM(t->data) == glue.uri_list) return true;
    }
    return false;
}

std::vector<std::filesystem::path> dropped_paths(GtkSelectionData* data) {
    std::vector<std::filesystem::path> paths;
    gchar** uris = gtk_selection_data_get_uris(data);
    if (!uris) return paths;
    for (gchar** uri = uris; *uri; ++uri) {
        if (auto path = url_to_path(*uri)) paths.push_back(std::move(*path));
    }
    g_strfreev(uris);
    return paths;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto& glue = *static_cast<DragGlue*>(data);
    glue.leave_pending = false;
    if (!glue.inside) {
        glue.inside = true;
        // Enter: the paths arrive in drag-data-received.
        if (offers_uris(glue, context)) {
            gtk_drag_get_data(widget, context, glue.uri_list, time);
        } else {
            on_drag_enter(glue.app, {});
        }
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
}

gboolean finish_leave(gpointer data) {
    auto& glue = *static_cast<DragGlue*>(data);
    if (glue.leave_pending) {
        glue.leave_pending = false;
        on_drag_leave(*glue.app);
    }
    return G_SOURCE_REMOVE;
}

void on_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto& glue = *static_cast<DragGlue*>(data);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    if (!glue.inside) return;
    glue.inside = false;
    // GTK sends a leave right before every drop: only a leave that no drop follows is one.
    glue.leave_pending = true;
    g_idle_add(finish_leave, &glue);
}

gboolean on_drop_signal(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto& glue = *static_cast<DragGlue*>(data);
    glue.leave_pending = false;
    glue.inside = false;
    if (!offers_uris(glue, context)) {
        on_drop(glue.app, {});
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    glue.dropping = true;
    gtk_drag_get_data(widget, context, glue.uri_list, time);
    return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
    auto& glue = *static_cast<DragGlue*>(data);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::filesystem::path> paths = dropped_paths(selection);
    if (glue.dropping) {
        glue.dropping = false;
        on_drop(glue.app, std::move(paths));
        gtk_drag_finish(context, TRUE, FALSE, time);
    } else if (glue.inside) {
        on_drag_enter(glue.app, std::move(paths));
    }
}

}  // namespace

void connect_drag_events(GtkWidget* widget, AppHandle app) {
    // Lives as long as the program: the widget is never destroyed before the process ends.
    auto owned = std::make_unique<DragGlue>();
    owned->app = std::move(app);
    DragGlue* glue = owned.release();  // the widget owns it from here
    g_object_set_data_full(G_OBJECT(widget), "ravelbox-drag", glue,
                           [](gpointer p) { std::unique_ptr<DragGlue>(static_cast<DragGlue*>(p)); });
    g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), glue);
    g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), glue);
    g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop_signal), glue);
    g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), glue);
}

}  // namespace ravelbox::app
