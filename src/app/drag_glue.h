// Files dragged over the web view go to the native side, never to the page: the view's drag
// signals become drag enter, drop and leave.
#pragma once

#include <gtk/gtk.h>

#include "app/app_context.h"

namespace ravelbox::app {

// Takes over the widget's drag signals for the life of the program.
void connect_drag_events(GtkWidget* widget, AppHandle app);

}  // namespace ravelbox::app
