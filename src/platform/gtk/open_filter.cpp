#include "platform/gtk/open_filter.h"

#include <cstring>

namespace ravelbox::gtk {

namespace {

bool is_open_call(GDBusMessage* message) {
    if (g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return false;
    const char* member = g_dbus_message_get_member(message);
    const char* interface = g_dbus_message_get_interface(message);
    if (!member || std::strcmp(member, "Open") != 0 || !interface) return false;
    return std::strcmp(interface, "org.freedesktop.Application") == 0 ||
           std::strcmp(interface, "org.gtk.Application") == 0;
}

GDBusMessage* on_message(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    GDBusMessage* passed = filter_open_call(message, reinterpret_cast<UriCheck>(data));
    if (passed != message) g_object_unref(message);
    return passed;
}

}  // namespace

GDBusMessage* filter_open_call(GDBusMessage* message, UriCheck keep) {
    if (!is_open_call(message)) return message;
    GVariant* body = g_dbus_message_get_body(message);
    // Both interfaces carry the URLs first: (as a{sv}) and (as s a{sv}).
    if (!body || !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) < 1) return message;
    GVariant* uris = g_variant_get_child_value(body, 0);
    if (!g_variant_is_of_type(uris, G_VARIANT_TYPE_STRING_ARRAY)) {
        g_variant_unref(uris);
        return message;
    }
    GVariantBuilder kept;
    g_variant_builder_init(&kept, G_VARIANT_TYPE_STRING_ARRAY);
    bool refused = false;
    const gsize count = g_variant_n_children(uris);
    for (gsize i = 0; i < count; ++i) {
        const char* uri = nullptr;
        g_variant_get_child(uris, i, "&s", &uri);
        if (keep(uri)) {
            g_variant_builder_add(&kept, "s", uri);
        } else {
            refused = true;
        }
    }
    g_variant_unref(uris);
    if (!refused) {
        g_variant_builder_clear(&kept);
        return message;
    }

    const gsize fields = g_variant_n_children(body);
    GVariant** children = g_new(GVariant*, fields);
    children[0] = g_variant_builder_end(&kept);
    for (gsize i = 1; i < fields; ++i) children[i] = g_variant_get_child_value(body, i);
    GVariant* new_body = g_variant_new_tuple(children, fields);  // takes the floating first child
    for (gsize i = 1; i < fields; ++i) g_variant_unref(children[i]);
    g_free(children);

    GError* error = nullptr;
    GDBusMessage* copy = g_dbus_message_copy(message, &error);
    if (!copy) {
        // A call that cannot be rewritten is not passed on with URLs the program refuses.
        g_clear_error(&error);
        g_variant_unref(g_variant_ref_sink(new_body));
        return nullptr;
    }
    g_dbus_message_set_body(copy, new_body);
    return copy;
}

void filter_open_calls(GDBusConnection* bus, UriCheck keep) {
    g_dbus_connection_add_filter(bus, on_message, reinterpret_cast<gpointer>(keep), nullptr);
}

}  // namespace ravelbox::gtk
