#include "commands/update_operations.h"

#include "commands/commands.h"
#include "common/json_text.h"
#include "ui/page_events.h"

namespace ravelbox::app {

namespace {

std::string text_rejection(const std::string& text) { return compact_json(nlohmann::ordered_json(text)); }

void run_check(OperationContext& ctx, CallReply& reply) {
    auto found = ctx.updater.check();
    if (!found) return reply.err(text_rejection(found.error()));
    if (!*found) return reply.ok("null");
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["version"] = (*found)->version;
    out["date"] = (*found)->date;
    out["body"] = (*found)->notes;
    reply.ok(compact_json(out));
}

void run_install(OperationContext& ctx, const std::string& version, CallReply& reply) {
    Shell& shell = ctx.shell;
    auto done = ctx.updater.install(
        version,
        [&](std::optional<std::uint64_t> length) {
            nlohmann::ordered_json e = nlohmann::ordered_json::object();
            e["event"] = "started";
            e["length"] = length ? nlohmann::ordered_json(*length) : nlohmann::ordered_json(nullptr);
            shell.emit(page_event::kUpdateProgress, compact_json(e));
        },
        [&](std::uint64_t n) {
            nlohmann::ordered_json e = nlohmann::ordered_json::object();
            e["event"] = "chunk";
            e["length"] = n;
            shell.emit(page_event::kUpdateProgress, compact_json(e));
        });
    if (!done) return reply.err(text_rejection(done.error()));
    reply.ok("null");
}

void run_restart(OperationContext& ctx, CallReply& reply) {
    const auto stuck = cancel_and_wait(*ctx.tasks, ctx.quit_deadline, ctx.quit_poll);
    (void)stuck;
    if (!ctx.relaunch) return reply.err(text_rejection("the program cannot restart itself"));
    // Answered only when the restart failed: the page reports it, and this program goes on.
    if (auto restarted = ctx.relaunch(); !restarted) return reply.err(text_rejection(restarted.error()));
    reply.ok("null");
}

}  // namespace

bool invoke_operation(OperationContext& context, std::string_view name, CallBody body, ReplyPtr reply) {
    if (name == "updater_check") {
        context.pool.spawn([&context, reply] { run_check(context, *reply); });
        return true;
    }
    if (name == "updater_install") {
        context.pool.spawn([&context, body = std::move(body), reply] {
            const Args args("updater_install", body);
            auto version = args.required("version", read_text);
            if (!version) return reply->err(std::move(version.error()));
            run_install(context, *version, *reply);
        });
        return true;
    }
    if (name == "process_restart") {
        context.pool.spawn([&context, reply] { run_restart(context, *reply); });
        return true;
    }
    return false;
}

}  // namespace ravelbox::app
