// Ending the program: every live task is cancelled and given a few seconds to stop, then the
// program exits with its code.
#pragma once

#include <chrono>

#include "app/app_context.h"

namespace ravelbox::app {

inline constexpr std::chrono::seconds kQuitWait{5};

// The exit code of the restart after an update: the largest signed 32-bit integer.
inline constexpr int kRestartExitCode = 2147483647;

// Cancels every live task and returns once no worker runs or `wait` has passed.
void cancel_live_tasks_and_wait(Tasks& tasks, std::chrono::milliseconds wait);

// Cancels and waits on a thread of its own, then asks the shell to exit with `code`.
void cancel_and_exit(const AppHandle& app, int code);

}  // namespace ravelbox::app
