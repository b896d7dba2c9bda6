#include "platform/gtk/restart.h"

#include <optional>

#include "logging.h"
#include "platform/exec_program.h"

namespace ravelbox::gtk {

namespace {

// org.freedesktop.DBus.RequestName's flag: fail rather than wait in line for the name.
constexpr guint32 kDoNotQueue = 4;
// org.freedesktop.DBus.ReleaseName's answer when the caller did own the name.
constexpr guint32 kReleased = 1;

// Calls one method of the bus itself on `bus` and waits for its answer; none when it failed.
std::optional<guint32> call_bus(GDBusConnection* bus, const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* result = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE("(u)"),
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!result) {
        app::app_logger(app::kErrorLog)->warn("{} failed: {}", method, error->message);
        g_error_free(error);
        return std::nullopt;
    }
    guint32 answer = 0;
    g_variant_get(result, "(u)", &answer);
    g_variant_unref(result);
    return answer;
}

}  // namespace

std::string restart_as_single_instance(GApplication* application, const std::filesystem::path& executable) {
    GDBusConnection* bus = application ? g_application_get_dbus_connection(application) : nullptr;
    const char* id = application ? g_application_get_application_id(application) : nullptr;
    // Without a bus or a name (a program that is not the single instance) there is nothing to
    // hand on, and after a failed exec nothing to take back.
    bool released = false;
    if (bus != nullptr && id != nullptr) released = call_bus(bus, "ReleaseName", g_variant_new("(s)", id)) == kReleased;
    std::string failure = app::exec_program(executable);
    if (released) call_bus(bus, "RequestName", g_variant_new("(su)", id, kDoNotQueue));
    return failure;
}

}  // namespace ravelbox::gtk
