#include "platform/gtk/page_colour.h"

#include <string_view>

namespace ravelbox::gtk {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

bool desktop_prefers_dark(GtkWidget* widget) {
    GtkSettings* settings = gtk_widget_get_settings(widget);
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    bool dark = prefer_dark || (theme && ends_with(theme, "-dark"));
    g_free(theme);
    if (!dark) {
        const char* forced = g_getenv("GTK_THEME");
        dark = forced && ends_with(forced, ":dark");
    }
    return dark;
}

void fill_before_page(GtkWindow* window, WebKitWebView* view, const std::string& colour) {
    GdkRGBA rgba{};
    if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
    webkit_web_view_set_background_color(view, &rgba);
    // The window's own background shows wherever the web view has not drawn yet.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window, window.background { background-color: " + colour + "; background-image: none; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), static_cast<gssize>(rule.size()), nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    // On a desktop without a compositor the server shows a newly mapped window's own background
    // until the toolkit's first drawing: that too is the page's colour.
    g_object_set_data_full(G_OBJECT(window), "ravelbox-fill", gdk_rgba_copy(&rgba),
                           [](gpointer p) { gdk_rgba_free(static_cast<GdkRGBA*>(p)); });
    const auto set_server_fill = +[](GtkWidget* widget, gpointer) {
        const auto* fill = static_cast<const GdkRGBA*>(g_object_get_data(G_OBJECT(widget), "ravelbox-fill"));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (GdkWindow* surface = gtk_widget_get_window(widget); surface && fill) gdk_window_set_background_rgba(surface, fill);
        G_GNUC_END_IGNORE_DEPRECATIONS
    };
    if (gtk_widget_get_realized(GTK_WIDGET(window))) {
        set_server_fill(GTK_WIDGET(window), nullptr);
    } else {
        g_signal_connect_after(window, "realize", G_CALLBACK(set_server_fill), nullptr);
    }
}

}  // namespace ravelbox::gtk
