// Showing a task's output in the file manager, for finish_task and the page's request.
#pragma once

#include <string>

#include "tasks/tasks.h"

namespace ravelbox::app {

// Resolves the output to its real path first, so an output that was moved or deleted since the
// task wrote it fails instead of showing its old folder; a failure becomes the notice
// "reveal_failed" with the reason as its detail. Called without the queue's lock.
void reveal_output(Tasks& tasks, const std::string& output);

}  // namespace ravelbox::app
