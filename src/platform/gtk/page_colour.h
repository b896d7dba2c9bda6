// The colour behind the page before the page has drawn anything. The window is mapped a few
// hundred milliseconds before the web view's first frame; without this the user would see that
// time as an empty block of the toolkit's own colour (grey on a dark desktop) instead of the
// page's background.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace ravelbox::gtk {

// Whether the desktop asks for a dark appearance, decided as the web view decides the page's
// prefers-color-scheme: the toolkit's dark-theme preference, a theme whose name ends in "-dark",
// or a GTK_THEME of the form "Name:dark".
bool desktop_prefers_dark(GtkWidget* widget);

// Paints the window and the web view in `colour` ("#rrggbb") until the page covers them.
void fill_before_page(GtkWindow* window, WebKitWebView* view, const std::string& colour);

}  // namespace ravelbox::gtk
