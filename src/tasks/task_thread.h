// A detached thread with a name and a stack size of its own.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include <tl/expected.hpp>

namespace ravelbox::app {

// Starts `body` on a detached thread. The name is cut to the 15 bytes the system keeps. The
// error is the system's text when the thread cannot be started; `body` has then not run.
tl::expected<void, std::string> start_detached_thread(std::string name, std::size_t stack_size,
                                                      std::function<void()> body);

}  // namespace ravelbox::app
