/*
 * Builds the two handlers that answer page messages with the full dispatcher behind them. The
 * first message of either kind fills one process-wide state under a mutex: the command context
 * with its service callbacks, the updater, and the operation context that refers to that updater.
 * Each message then wraps the shell's reply and goes to the command or the operation dispatcher by
 * name. When that dispatcher returns false, the handler answers with an error itself.
 */
#include "app/page_handlers.h"

#include <map>
#include <mutex>

#include "app/app_main.h"
#include "app/window_state.h"
#include "commands/invoke_handler.h"
#include "common/json_text.h"
#include "common/path_text.h"
#include "logging.h"
#include "requests/requests.h"
#include "tasks/trash.h"
#include "commands/update_operations.h"

namespace ravelbox::app {

namespace {

// The shell's reply behind the dispatcher's interface.
class ShellReply final : public CallReply {
public:
    explicit ShellReply(CommandReply reply) : reply_(std::move(reply)) {}
    void ok(std::string json) override { reply_.ok(std::move(json)); }
    void err(std::string json) override { reply_.err(std::move(json)); }
    // An empty function means the page can't take packed answers. Check this before calling
    // ok_packed, because calling an empty std::function throws std::bad_function_call.
    bool takes_packed() const override { return static_cast<bool>(reply_.ok_packed); }
    void ok_packed(std::string_view form, std::string json) override { reply_.ok_packed(form, std::move(json)); }

private:
    CommandReply reply_;
};

// Most callbacks capture the bare context pointer and so own nothing; they rely on the handle that
// Dispatch keeps in `app`. The open-paths callback copies the handle, as start_dispatch needs one.
CommandServices services_for(const AppHandle& app) {
    CommandServices s;
    AppContext* ctx = app.get();
    s.mark_ready = [ctx] {
        // Ready is set before the waiting paths are taken, the same order as in app_ready. Here
        // the paths go back to the caller and are not dispatched.
        ctx->ui.ready.exchange(true);
        std::vector<std::string> out;
        for (auto& p : take_pending_paths(ctx->ui)) out.push_back(p.string());
        return out;
    };
    s.mark_interacted = [ctx] { ctx->ui.interacted.exchange(true); };
    s.raise_main_window = [ctx] { raise_main_window(*ctx); };
    s.dispatch_open_paths = [app](std::vector<std::string> paths, bool from_file_manager) {
        std::vector<std::filesystem::path> list(paths.begin(), paths.end());
        start_dispatch(app, std::move(list), from_file_manager);
    };
    s.start_extract = [ctx](std::vector<std::string> paths, bool test) {
        std::vector<std::filesystem::path> list(paths.begin(), paths.end());
        start_extract(ctx->tasks, std::move(list), false, test);
    };
    s.start_browse_extract = [ctx](BrowseExtractRequest r) {
        return start_browse_extract(ctx->tasks, std::move(r.path), std::move(r.password), std::move(r.encoding),
                                    std::move(r.indexes), std::move(r.dest));
    };
    s.classify_paths = [](const std::vector<std::string>& paths) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        for (const auto& item : classify_paths(paths)) out.push_back(classified_path_json(item));
        return out;
    };
    s.trash_task = [ctx](std::uint64_t id) { trash_task(*ctx->tasks, id); };
    s.show_pick = [ctx](PickKind kind, std::optional<std::string> start, PickAnswer answer) {
        // A kind other than Folder or Folders opens the file picker.
        const OpenKind open = kind == PickKind::Folder ? OpenKind::Folder
                              : kind == PickKind::Folders ? OpenKind::Folders
                                                          : OpenKind::Files;
        // Answered from the dialog's response: no thread waits while it is open.
        std::optional<std::filesystem::path> from;
        if (start) from = std::filesystem::path(*start);
        ctx->shell.open_dialog_async(open, from, [answer = std::move(answer)](std::vector<std::filesystem::path> paths) {
            std::vector<std::string> chosen;
            for (const auto& p : paths) chosen.push_back(path_text(p));
            answer(std::move(chosen));
        });
    };
    return s;
}

// One dispatcher state per running program.
struct Dispatch {
    CommandPool pool;
    std::mutex mutex;
    std::unique_ptr<CommandContext> commands;
    std::unique_ptr<Updater> updater;
    std::unique_ptr<OperationContext> operations;
    AppHandle app;

    // `commands` doubles as the mark that the setup is done: later calls return at once and their
    // handle is ignored. The lock keeps two first messages from building the state twice.
    void ensure(const AppHandle& handle) {
        std::scoped_lock lock(mutex);
        if (commands) return;
        app = handle;
        commands = std::make_unique<CommandContext>(CommandContext{handle->shell, handle->tasks, handle->settings, pool,
                                                                   services_for(handle)});
        commands->browse_ahead = handle->browse_ahead;
        updater = std::make_unique<Updater>(built_in_update_config());
        operations = std::make_unique<OperationContext>(OperationContext{*updater, handle->tasks, handle->shell, pool, {}});
        // The callback may hold a bare pointer because the updater lives in the Dispatch state,
        // which is never destroyed.
        Updater* u = updater.get();
        // The new program starts without paths (the first launch's would be extracted again).
        operations->relaunch = [u]() -> tl::expected<void, std::string> {
            // Whatever restart_program returns is passed on as an error; this callback has no
            // success value.
            return tl::unexpected(restart_program(u->config().executable));
        };
    }
};

// The function-local static is initialised once even when first callers race, and release() gives
// up ownership so that no destructor runs at exit.
Dispatch& dispatch() {
    // Never destroyed: a pool thread may still wait on a question when the process ends.
    static Dispatch* const d = std::make_unique<Dispatch>().release();
    return *d;
}

}  // namespace

PageHandlers page_handlers() {
    PageHandlers h;
    h.commands = [](const AppHandle& app, const std::string& name, const nlohmann::json& args, CommandReply reply) {
        Dispatch& d = dispatch();
        d.ensure(app);
        // The wrapper gets a copy, so `reply` is still usable for the not-found answer below.
        auto shell_reply = std::make_shared<ShellReply>(reply);
        if (!invoke_handler(*d.commands, name, CallBody::json(args), shell_reply)) reply.err(command_not_found(name));
    };
    h.operations = [](const AppHandle& app, const std::string& name, const nlohmann::json& args, CommandReply reply) {
        Dispatch& d = dispatch();
        d.ensure(app);
        auto shell_reply = std::make_shared<ShellReply>(reply);
        if (!invoke_operation(*d.operations, name, CallBody::json(args), shell_reply)) {
            // The text is made a JSON string first, since err carries JSON text and not plain
            // words.
            reply.err(compact_json(nlohmann::ordered_json(name + " not allowed")));
        }
    };
    return h;
}

}  // namespace ravelbox::app
