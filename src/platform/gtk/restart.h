// Restarting into a new executable as the next single instance of the application.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <string>

namespace ravelbox::gtk {

// Replaces this process with `executable`, started with no arguments. The application's bus name
// is given up first, and the bus confirms it before the exec, so the new program owns the name
// from its start instead of handing its launch over to this process as it goes. Returns only when
// the exec failed, with the reason; the name has then been asked for again.
std::string restart_as_single_instance(GApplication* application, const std::filesystem::path& executable);

}  // namespace ravelbox::gtk
