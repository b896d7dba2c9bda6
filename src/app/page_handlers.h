// The program's page handlers: the command dispatcher and the updater's shell operations over
// the desktop shell, the task queue and the request functions of the running program.
#pragma once

#include "app/page_messages.h"

namespace ravelbox::app {

PageHandlers page_handlers();

}  // namespace ravelbox::app
