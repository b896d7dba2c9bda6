#include "commands/invoke_handler.h"

#include <array>
#include <utility>

#include "commands/commands.h"
#include "common/json_text.h"

namespace ravelbox::app {

namespace {

struct Named {
    std::string_view name;
    Command command;
};

// Grouped by length, in the order they are compared.
constexpr std::array<Named, 19> kCommands{{
    {"pick", Command::Pick},
    {"classify", Command::Classify},
    {"quit_now", Command::QuitNow},
    {"app_ready", Command::AppReady},
    {"open_paths", Command::OpenPaths},
    {"task_retry", Command::TaskRetry},
    {"task_trash", Command::TaskTrash},
    {"task_cancel", Command::TaskCancel},
    {"task_remove", Command::TaskRemove},
    {"task_reveal", Command::TaskReveal},
    {"browse_open", Command::BrowseOpen},
    {"set_settings", Command::SetSettings},
    {"extract_start", Command::ExtractStart},
    {"task_password", Command::TaskPassword},
    {"compress_start", Command::CompressStart},
    {"app_interacted", Command::AppInteracted},
    {"browse_extract", Command::BrowseExtract},
    {"compress_suggest", Command::CompressSuggest},
    {"task_clear_finished", Command::TaskClearFinished},
}};

// Each getter either yields its value or answers the call with the rejection; `TRY_ARG` stops
// the command at the first failure.
#define TRY_ARG(var, expr)                 \
    auto var##_got = (expr);               \
    if (!var##_got) {                      \
        reply.err(std::move(var##_got.error())); \
        return;                            \
    }                                      \
    auto var = std::move(*var##_got)

tl::expected<Settings, Reason> read_settings(const nlohmann::json& v) { return settings_from_json(v); }
tl::expected<Password, Reason> read_password(const nlohmann::json& v) {
    if (!v.is_string()) return tl::unexpected(read_text(v).error());
    return Password(v.get_ref<const std::string&>());
}

// Gathers the arguments and runs the command; the reply is answered exactly once.
void run(CommandContext& ctx, Command command, std::string_view name, const CallBody& body, const ReplyPtr& reply_ptr) {
    CallReply& reply = *reply_ptr;
    const Args args(name, body);
    switch (command) {
    case Command::AppReady: return run_app_ready(ctx, reply);
    case Command::AppInteracted: return run_app_interacted(ctx, reply);
    case Command::TaskClearFinished: return run_task_clear_finished(ctx, reply);
    case Command::QuitNow: return run_quit_now(ctx, reply);
    case Command::SetSettings: {
        TRY_ARG(value, args.required("value", read_settings));
        return run_set_settings(ctx, std::move(value), reply);
    }
    case Command::TaskRetry: {
        TRY_ARG(id, args.required("id", read_u64));
        TRY_ARG(ask_dest, args.required("ask_dest", read_bool));
        return run_task_retry(ctx, id, ask_dest, reply);
    }
    case Command::OpenPaths: {
        TRY_ARG(paths, args.required("paths", read_texts));
        return run_open_paths(ctx, std::move(paths), reply);
    }
    case Command::TaskCancel: {
        TRY_ARG(id, args.required("id", read_u64));
        return run_task_cancel(ctx, id, reply);
    }
    case Command::TaskRemove: {
        TRY_ARG(id, args.required("id", read_u64));
        return run_task_remove(ctx, id, reply);
    }
    case Command::TaskPassword: {
        TRY_ARG(id, args.required("id", read_u64));
        TRY_ARG(password, args.optional("password", read_password));
        return run_task_password(ctx, id, std::move(password), reply);
    }
    case Command::CompressStart: {
        TRY_ARG(request, args.required("request", read_compress_request));
        return run_compress_start(ctx, std::move(request), reply);
    }
    case Command::BrowseExtract: {
        TRY_ARG(path, args.required("path", read_text));
        TRY_ARG(password, args.optional("password", read_password));
        TRY_ARG(encoding, args.required("encoding", read_text));
        TRY_ARG(indexes, args.optional("indexes", read_u64s));
        TRY_ARG(dest, args.optional("dest", read_text));
        return run_browse_extract(ctx, BrowseExtractRequest{std::move(path), std::move(password), std::move(encoding),
                                                            std::move(indexes), std::move(dest)},
                                  reply);
    }
    case Command::TaskTrash: {
        TRY_ARG(id, args.required("id", read_u64));
        return run_task_trash(ctx, id, reply);
    }
    case Command::TaskReveal: {
        TRY_ARG(id, args.required("id", read_u64));
        return run_task_reveal(ctx, id, reply);
    }
    case Command::BrowseOpen: {
        TRY_ARG(path, args.required("path", read_text));
        TRY_ARG(password, args.optional("password", read_password));
        TRY_ARG(encoding, args.required("encoding", read_text));
        return run_browse_open(ctx, path, std::move(password), encoding, reply);
    }
    case Command::CompressSuggest: {
        TRY_ARG(inputs, args.required("inputs", read_texts));
        TRY_ARG(target, args.required("target", read_target));
        return run_compress_suggest(inputs, target, reply);
    }
    case Command::ExtractStart: {
        TRY_ARG(paths, args.required("paths", read_texts));
        TRY_ARG(test, args.required("test", read_bool));
        return run_extract_start(ctx, std::move(paths), test, reply);
    }
    case Command::Classify: {
        TRY_ARG(paths, args.required("paths", read_texts));
        return run_classify(ctx, paths, reply);
    }
    case Command::Pick: {
        TRY_ARG(kind, args.required("kind", read_text));
        TRY_ARG(start, args.optional("start", read_text));
        return run_pick(ctx, kind, start, reply_ptr);
    }
    }
}

#undef TRY_ARG

}  // namespace

std::optional<Command> command_by_name(std::string_view name) {
    for (const auto& c : kCommands) {
        if (c.name.size() == name.size() && c.name == name) return c.command;
    }
    return std::nullopt;
}

bool runs_in_place(Command command) { return command <= Command::BrowseExtract; }

bool invoke_handler(CommandContext& context, std::string_view name, CallBody body, ReplyPtr reply) {
    const auto command = command_by_name(name);
    if (!command) return false;
    if (runs_in_place(*command)) {
        run(context, *command, name, body, reply);
        return true;
    }
    // The job outlives the caller's name buffer; it keeps the table's copy of the name.
    std::string_view stored_name;
    for (const auto& c : kCommands) {
        if (c.command == *command) stored_name = c.name;
    }
    auto job = [&context, command = *command, stored_name, body = std::move(body), reply]() mutable {
        run(context, command, stored_name, body, reply);
    };
    if (!context.pool.spawn(std::move(job))) {
        reply->err(compact_json(error_to_json(AppError{"other", "could not start the command"})));
    }
    return true;
}

bool invoke_handler_text(CommandContext& context, std::string_view name, std::string_view body_json, ReplyPtr reply) {
    auto parsed = nlohmann::json::parse(body_json, nullptr, false);
    CallBody body = parsed.is_discarded() ? CallBody::raw() : CallBody::json(std::move(parsed));
    return invoke_handler(context, name, std::move(body), std::move(reply));
}

std::string command_not_found(std::string_view name) {
    return compact_json(nlohmann::ordered_json("Command " + std::string(name) + " not found"));
}

}  // namespace ravelbox::app
