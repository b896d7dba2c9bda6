// The program's entry: the single-instance application, its window and the page.
#pragma once

#include <filesystem>
#include <string>

#include "app/page_messages.h"

namespace ravelbox::app {

// Runs the program and returns only by ending the process. `handlers` are the page's command
// dispatcher and shell operations; left empty, the first handler serves the commands and every
// shell operation is unavailable.
int app_main(int argc, char** argv, PageHandlers handlers = {});

// The restart after an update, from any thread once live tasks were cancelled: an exit with the
// restart code, which nothing refuses, carried out by replacing the process with `executable` as
// the next single instance. Returns only when that failed, with the reason; the program goes on.
std::string restart_program(const std::filesystem::path& executable);

}  // namespace ravelbox::app
