// The thread that turns moving counters into task updates and the progress indicator.
#pragma once

#include <memory>
#include <stop_token>

#include "tasks/tasks.h"

namespace ravelbox::app {

// Runs until `stop` is requested: while a task is busy it samples every 120 ms, sends the views
// that are due and shows the overall percentage; while none is busy it sleeps on `changed` and
// removes the indicator.
void progress_ticker(const std::shared_ptr<Tasks>& tasks, std::stop_token stop);

}  // namespace ravelbox::app
