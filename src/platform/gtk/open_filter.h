// The desktop's Open calls carry file URLs as text, and GLib turns each into a file object before
// the program sees it; for a file URL naming another machine it drops the host on the way, so
// "file://otherhost/x/a.zip" would arrive as the local /x/a.zip. This filter looks at the URLs of
// an incoming Open call on the bus before GLib does and takes out every one the program refuses.
#pragma once

#include <gio/gio.h>

#include <string_view>

namespace ravelbox::gtk {

// Whether the program takes a URL of an Open call.
using UriCheck = bool (*)(std::string_view uri);

// What goes on in place of an incoming message: the message itself, unless it is an Open call
// (org.freedesktop.Application or org.gtk.Application) with a URL that `keep` refuses; then a new
// message (the caller owns it), the same call without those URLs, or null, which drops the call,
// if it could not be rewritten.
GDBusMessage* filter_open_call(GDBusMessage* message, UriCheck keep);

// Filters the connection's incoming Open calls through `keep` from now on. Installed before the
// application registers on the bus, so no call arrives before it.
void filter_open_calls(GDBusConnection* bus, UriCheck keep);

}  // namespace ravelbox::gtk
