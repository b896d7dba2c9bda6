// The restart hands the application's bus name on: a program that owns it restarts into a marker
// while a child still holds the program's bus connection open, as any process that shares the
// connection would; the marker must still start as the single instance. A restart into a missing
// file fails with its reason and keeps the name. Prints "PASS" (from the marker) or the first
// failure. Run under a session bus.
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gtk/restart.h"

namespace {

constexpr const char* kAppId = "io.ravelbox.Ravelbox";

[[noreturn]] void fail(const std::string& why) {
    std::printf("FAIL: %s\n", why.c_str());
    std::fflush(stdout);
    std::_Exit(1);
}

std::string owner_of(GDBusConnection* bus, const char* name) {
    GVariant* result = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                   G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (!result) return "";
    const gchar* owner = nullptr;
    g_variant_get(result, "(&s)", &owner);
    std::string text = owner;
    g_variant_unref(result);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) fail("usage: restart_check MARKER");
    GApplication* app = g_application_new(kAppId, static_cast<GApplicationFlags>(0));
    GError* error = nullptr;
    if (!g_application_register(app, nullptr, &error)) fail(std::string("no registration: ") + error->message);
    if (g_application_get_is_remote(app)) fail("another program owns the name");
    GDBusConnection* bus = g_application_get_dbus_connection(app);
    const std::string self = g_dbus_connection_get_unique_name(bus);
    if (owner_of(bus, kAppId) != self) fail("the name is not owned after registration");

    // A restart that cannot start its program reports why and keeps the name.
    const std::string missing = ravelbox::gtk::restart_as_single_instance(app, "/nonexistent/ravelbox");
    if (missing.find("No such file") == std::string::npos) fail("unexpected failure text: " + missing);
    if (owner_of(bus, kAppId) != self) fail("a failed restart gave the name away");

    // The child shares the connection and outlives the exec, so closing the connection alone
    // would leave the name where it is.
    const pid_t holder = ::fork();
    if (holder < 0) fail("no fork");
    if (holder == 0) {
        for (;;) ::pause();
    }
    ::setenv("RAVELBOX_NAME_HOLDER", std::to_string(holder).c_str(), 1);
    const std::string failure = ravelbox::gtk::restart_as_single_instance(app, argv[1]);
    ::kill(holder, SIGKILL);
    fail("the restart did not happen: " + failure);
}
