// The shell operations the page may call besides the commands: check for an update, download and
// install it with progress events, and restart into the installed program. Each runs on the
// command pool and answers its reply once: a JSON value, or a text rejection.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <tl/expected.hpp>

#include "commands/args.h"
#include "commands/pool.h"
#include "commands/reply.h"
#include "platform/shell.h"
#include "tasks/tasks.h"
#include "update/updater.h"

namespace ravelbox::app {

struct OperationContext {
    Updater& updater;
    std::shared_ptr<Tasks> tasks;
    Shell& shell;
    CommandPool& pool;
    // Ends the program and starts the executable again, with no paths: the shell releases its
    // single-instance name first. Called after live tasks were cancelled and waited for; the real
    // one returns only with the reason it could not restart.
    std::function<tl::expected<void, std::string>()> relaunch;
    std::chrono::milliseconds quit_deadline{5000};
    std::chrono::milliseconds quit_poll{50};
};

// False for a name that is not one of the three operations.
bool invoke_operation(OperationContext& context, std::string_view name, CallBody body, ReplyPtr reply);

}  // namespace ravelbox::app
