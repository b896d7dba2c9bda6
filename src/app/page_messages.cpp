/*
 * Routes page messages and serves the few commands needed before a full dispatcher is installed. A
 * command goes to the installed handler or, without one, to the built-in set; an operation must be
 * on the granted list first. The built-in app_ready marks the page ready, dispatches the paths
 * that were waiting and returns settings, tasks and platform details. Errors are sent as JSON
 * strings.
 */
#include "app/page_messages.h"

#include <array>
#include <string_view>

#include "app/window_state.h"
#include "common/json_text.h"
#include "settings/settings.h"
#include "tasks/task_view.h"

namespace ravelbox::app {

namespace {

// dump() adds the quotes and escapes, so a name containing a double quote still gives valid JSON.
void quoted_err(CommandReply& reply, const std::string& text) { reply.err(nlohmann::json(text).dump()); }

}  // namespace

bool operation_granted(const std::string& name) {
    // Names are compared whole and case-sensitively: "Updater_check" is refused.
    static constexpr std::array<std::string_view, 3> kGranted = {"updater_check", "updater_install", "process_restart"};
    for (auto granted : kGranted) {
        if (name == granted) return true;
    }
    return false;
}

std::string app_ready(const AppHandle& app) {
    app->ui.ready.exchange(true);
    std::vector<std::filesystem::path> pending = take_pending_paths(app->ui);
    raise_main_window(*app);
    // Waiting paths are dispatched as coming from the file manager (true), while the open_paths
    // command passes false.
    if (!pending.empty()) start_dispatch(app, std::move(pending), true);

    Settings settings = get_settings(app->settings);
    nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
    {
        // Held for the whole walk so that the entries can't change while their snapshots are
        // taken.
        std::scoped_lock lock(app->tasks->mutex);
        for (const auto& entry : app->tasks->entries) tasks.push_back(task_to_json(task_snapshot(entry)));
    }
    nlohmann::ordered_json reply;
    reply["settings"] = settings_to_json(settings);
    reply["tasks"] = std::move(tasks);
    reply["platform"] = "linux";
    reply["version"] = kVersion;
    reply["locale"] = app->shell.preferred_language().value_or("");
    return compact_json(reply);
}

void first_command_handler(const AppHandle& app, const std::string& name, const nlohmann::json& args,
                           CommandReply reply) {
    if (name == "app_ready") {
        reply.ok(app_ready(app));
    } else if (name == "app_interacted") {
        app->ui.interacted.store(true);
        reply.ok("null");
    } else if (name == "open_paths") {
        // For arguments that are no object, end() is only a placeholder: the next test checks
        // is_object() first, so null arguments get the missing-key error.
        auto it = args.is_object() ? args.find("paths") : args.end();
        if (!args.is_object() || it == args.end()) {
            quoted_err(reply, "command open_paths missing required key paths");
            return;
        }
        if (!it->is_array()) {
            quoted_err(reply, "invalid args `paths` for command `open_paths`: expected a list of paths");
            return;
        }
        // The list is checked in full before the dispatch, so one item that is not a string
        // refuses all of it.
        std::vector<std::filesystem::path> paths;
        for (const auto& item : *it) {
            if (!item.is_string()) {
                quoted_err(reply, "invalid args `paths` for command `open_paths`: expected a list of paths");
                return;
            }
            paths.emplace_back(item.get<std::string>());
        }
        start_dispatch(app, std::move(paths), false);
        reply.ok("null");
    } else {
        quoted_err(reply, "Command " + name + " not found");
    }
}

void route_page_message(const AppHandle& app, const PageHandlers& handlers, bool is_operation, const std::string& name,
                        const nlohmann::json& args, CommandReply reply) {
    if (!is_operation) {
        if (handlers.commands) return handlers.commands(app, name, args, std::move(reply));
        return first_command_handler(app, name, args, std::move(reply));
    }
    // The grant comes before the handler check: a name off the list gets "not allowed" even when
    // no operations handler is set.
    if (!operation_granted(name)) return quoted_err(reply, name + " not allowed");
    if (!handlers.operations) return quoted_err(reply, name + " is not available in this build");
    handlers.operations(app, name, args, std::move(reply));
}

}  // namespace ravelbox::app
