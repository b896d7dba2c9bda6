// The page's messages: commands of the program and operations of the shell. A first handler
// serves the hand-shake commands; the full command dispatcher replaces it through `commands`.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_context.h"
#include "ravelbox/version.h"

namespace ravelbox::app {

// The one answer to a page message, callable from any thread: ok(json text) or err(json text),
// or, where the page takes it (set only then), ok_packed(form, json text of that form).
struct CommandReply {
    std::function<void(std::string json)> ok;
    std::function<void(std::string json)> err;
    std::function<void(std::string_view form, std::string json)> ok_packed = {};
};

using CommandHandler =
    std::function<void(const AppHandle& app, const std::string& name, const nlohmann::json& args, CommandReply reply)>;

// The shell operations the page is granted; every other one is refused with "{name} not allowed".
bool operation_granted(const std::string& name);

// The page-facing entry points, set once at setup. `commands` serves every command (the first
// handler until the dispatcher is installed); `operations` serves the granted shell operations.
struct PageHandlers {
    CommandHandler commands;
    CommandHandler operations;
};

// app_ready, app_interacted and open_paths; "Command {name} not found" otherwise.
void first_command_handler(const AppHandle& app, const std::string& name, const nlohmann::json& args,
                           CommandReply reply);

// Routes one message: a command to `handlers.commands`; an operation through the grant to
// `handlers.operations`.
void route_page_message(const AppHandle& app, const PageHandlers& handlers, bool is_operation, const std::string& name,
                        const nlohmann::json& args, CommandReply reply);

// The hand-shake's answer: settings, tasks, "linux", the version and the locale ("" when none).
std::string app_ready(const AppHandle& app);

inline constexpr const char* kVersion = kProjectVersion;

}  // namespace ravelbox::app
