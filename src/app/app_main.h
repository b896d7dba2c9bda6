// The program's entry: the single-instance application, its window and the page.
#pragma once

#include "app/page_messages.h"

namespace ravelbox::app {

// Runs the program and returns only by ending the process. `handlers` are the page's command
// dispatcher and shell operations; left empty, the first handler serves the commands and every
// shell operation is unavailable.
int app_main(int argc, char** argv, PageHandlers handlers = {});

}  // namespace ravelbox::app
