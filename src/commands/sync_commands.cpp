// The commands that run in place on the main thread: short updates under the shared locks.
#include "commands/commands.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "common/json_text.h"
#include "tasks/task_view.h"

namespace ravelbox::app {

namespace {

void answer_error(CallReply& reply, AppError err) { reply.err(compact_json(error_to_json(std::move(err)))); }

}  // namespace

std::string trim_white_space(std::string_view s) {
    std::int32_t begin = 0;
    std::int32_t end = static_cast<std::int32_t>(s.size());
    while (begin < end) {
        std::int32_t i = begin;
        UChar32 c = 0;
        U8_NEXT(s.data(), i, end, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = i;
    }
    while (end > begin) {
        std::int32_t i = end;
        UChar32 c = 0;
        U8_PREV(s.data(), begin, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

void run_app_ready(CommandContext& ctx, CallReply& reply) {
    std::vector<std::string> pending;
    if (ctx.services.mark_ready) pending = ctx.services.mark_ready();
    if (ctx.services.raise_main_window) ctx.services.raise_main_window();
    if (!pending.empty() && ctx.services.dispatch_open_paths) ctx.services.dispatch_open_paths(std::move(pending), true);
    const Settings settings = get_settings(ctx.settings);
    nlohmann::ordered_json tasks = nlohmann::ordered_json::array();
    {
        std::scoped_lock lock(ctx.tasks->mutex);
        for (const auto& entry : ctx.tasks->entries) tasks.push_back(task_to_json(task_snapshot(entry)));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["settings"] = settings_to_json(settings);
    out["tasks"] = std::move(tasks);
    out["platform"] = "linux";
    out["version"] = kAppVersion;
    out["locale"] = ctx.shell.preferred_language().value_or("");
    reply.ok(compact_json(out));
}

void run_app_interacted(CommandContext& ctx, CallReply& reply) {
    if (ctx.services.mark_interacted) ctx.services.mark_interacted();
    reply.ok("null");
}

void run_set_settings(CommandContext& ctx, Settings value, CallReply& reply) {
    value.dest_dir = trim_white_space(value.dest_dir);
    if (value.dest_mode == DestMode::Fixed && value.dest_dir.empty()) value.dest_mode = DestMode::Same;
    if (auto saved = save_settings(ctx.settings, value); !saved) {
        answer_error(reply, error_from_engine(EngineError::io(saved.error())));
        return;
    }
    reply.ok(serialize_settings(value));
}

void run_task_retry(CommandContext& ctx, std::uint64_t id, bool ask_dest, CallReply& reply) {
    bool requeued = false;
    {
        std::scoped_lock lock(ctx.tasks->mutex);
        TaskEntry* entry = find_entry(*ctx.tasks, id);
        if (entry && (entry->status == TaskStatus::Failed || entry->status == TaskStatus::Cancelled)) {
            entry->progress = std::make_shared<JobProgress>();
            entry->status = TaskStatus::Queued;
            entry->error.reset();
            entry->result.reset();
            entry->wrong_password = false;
            entry->speed = 0;
            if (auto* job = std::get_if<ExtractJob>(&entry->job)) job->ask_dest = ask_dest;
            publish_task(*ctx.tasks, *entry);
            requeued = true;
        }
    }
    if (requeued) pump_tasks(ctx.tasks);
    reply.ok("null");
}

void run_task_cancel(CommandContext& ctx, std::uint64_t id, CallReply& reply) {
    cancel_task(*ctx.tasks, id);
    reply.ok("null");
}

void run_task_remove(CommandContext& ctx, std::uint64_t id, CallReply& reply) {
    remove_task(*ctx.tasks, id);
    reply.ok("null");
}

void run_task_clear_finished(CommandContext& ctx, CallReply& reply) {
    std::vector<std::uint64_t> ids;
    {
        std::scoped_lock lock(ctx.tasks->mutex);
        for (const auto& e : ctx.tasks->entries) {
            if (!is_live(e.status)) ids.push_back(e.id);
        }
    }
    for (auto id : ids) remove_task(*ctx.tasks, id);
    reply.ok("null");
}

void run_task_password(CommandContext& ctx, std::uint64_t id, std::optional<Password> password, CallReply& reply) {
    {
        std::scoped_lock lock(ctx.tasks->mutex);
        TaskEntry* entry = find_entry(*ctx.tasks, id);
        // A send that fails drops (and wipes) the answer; Password wipes itself wherever it ends.
        if (entry && entry->password_reply) entry->password_reply->send(std::move(password));
    }
    reply.ok("null");
}

void run_open_paths(CommandContext& ctx, std::vector<std::string> paths, CallReply& reply) {
    if (ctx.services.dispatch_open_paths) ctx.services.dispatch_open_paths(std::move(paths), false);
    reply.ok("null");
}

tl::expected<CompressOptions, AppError> compress_options(CompressRequest request) {
    if (request.inputs.empty()) return tl::unexpected(AppError{"unsupported", "nothing to compress"});
    if (trim_white_space(request.dest_dir).empty()) return tl::unexpected(AppError{"not_found", "no destination folder"});
    CompressOptions options;
    if (request.split_mb && *request.split_mb != 0) {
        // A size of 2^44 MiB or more has no byte count; refuse it rather than wrap around.
        if (*request.split_mb > (UINT64_MAX >> 20)) return tl::unexpected(AppError{"unsupported", "volume size too large"});
        options.split = *request.split_mb << 20;
    }
    for (auto& input : request.inputs) options.inputs.emplace_back(std::move(input));
    options.dest_dir = request.dest_dir;
    if (auto name = trim_white_space(request.name); !name.empty()) options.name = std::move(name);
    if (request.zip_method && !trim_white_space(*request.zip_method).empty()) options.zip_method = std::move(request.zip_method);
    if (request.password && !request.password->empty()) options.password = std::move(request.password);
    options.encrypt_names = request.encrypt_names;
    options.skip_junk = request.skip_junk;
    options.level = request.level;
    options.target = request.target;
    return options;
}

void run_compress_start(CommandContext& ctx, CompressRequest request, CallReply& reply) {
    const CompressTarget target = request.target;
    const CompressLevel level = request.level;
    auto options = compress_options(std::move(request));
    if (!options) {
        answer_error(reply, std::move(options.error()));
        return;
    }
    Settings settings = get_settings(ctx.settings);
    settings.compress_target = target;
    settings.compress_level = level;
    (void)save_settings(ctx.settings, settings);  // the task goes ahead even when this fails
    const std::uint64_t id = add_task(ctx.tasks, TaskJob(std::move(*options)), false);
    reply.ok(std::to_string(id));
}

void run_browse_extract(CommandContext& ctx, BrowseExtractRequest request, CallReply& reply) {
    if (!ctx.services.start_browse_extract) {
        answer_error(reply, AppError{"other", "extraction unavailable"});
        return;
    }
    auto id = ctx.services.start_browse_extract(std::move(request));
    if (!id) {
        answer_error(reply, std::move(id.error()));
        return;
    }
    reply.ok(std::to_string(*id));
}

}  // namespace ravelbox::app
