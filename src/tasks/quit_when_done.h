// The automatic quit after the last task opened from the file manager.
#pragma once

#include <memory>

#include "tasks/tasks.h"

namespace ravelbox::app {

// True when the program may quit by itself: the user never interacted with the window, there is
// at least one task, and every task came from the file manager and is done.
bool all_done_for_quit(Tasks& tasks);

// The quit thread's body: waits the queue's quit_delay, reads the settings again and, when
// quit_after is still on and all_done_for_quit still holds, asks the shell to exit with code 0.
void quit_when_done(const std::shared_ptr<Tasks>& tasks);

// Starts quit_when_done on a detached thread. A thread that cannot be started is logged and the
// program simply does not quit by itself.
void start_quit_thread(const std::shared_ptr<Tasks>& tasks);

}  // namespace ravelbox::app
