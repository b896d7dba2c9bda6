// The commands that run on the pool: they may wait (quit's grace period, the Trash, dialogs,
// destination questions) without holding back any other call.
#include <sys/stat.h>

#include <thread>

#include "commands/commands.h"
#include "common/json_text.h"
#include "common/path_text.h"
#include "logging.h"
#include "tasks/reveal.h"

namespace ravelbox::app {

std::vector<std::uint64_t> cancel_and_wait(Tasks& tasks, std::chrono::milliseconds deadline,
                                           std::chrono::milliseconds poll) {
    std::vector<std::uint64_t> live;
    {
        std::scoped_lock lock(tasks.mutex);
        for (const auto& e : tasks.entries) {
            if (is_live(e.status)) live.push_back(e.id);
        }
    }
    for (auto id : live) cancel_task(tasks, id);
    const auto until = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        std::vector<std::uint64_t> busy;
        {
            std::scoped_lock lock(tasks.mutex);
            for (const auto& e : tasks.entries) {
                if (e.status != TaskStatus::Queued && is_live(e.status)) busy.push_back(e.id);
            }
        }
        if (busy.empty()) return {};
        if (std::chrono::steady_clock::now() >= until) return busy;
        std::this_thread::sleep_for(poll);  // resumes after a signal for the time left
    }
}

void run_quit_now(CommandContext& ctx, CallReply& reply) {
    const auto stuck = cancel_and_wait(*ctx.tasks, ctx.quit_deadline, ctx.quit_poll);
    if (!stuck.empty()) {
        std::string ids;
        for (auto id : stuck) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        app_logger(kTasksLog)->warn("quitting with tasks still live: {}", ids);
    }
    ctx.shell.exit(0);
    reply.ok("null");
}

void run_task_trash(CommandContext& ctx, std::uint64_t id, CallReply& reply) {
    if (ctx.services.trash_task) ctx.services.trash_task(id);
    reply.ok("null");
}

void run_task_reveal(CommandContext& ctx, std::uint64_t id, CallReply& reply) {
    std::optional<std::string> output;
    {
        std::scoped_lock lock(ctx.tasks->mutex);
        const TaskEntry* entry = find_entry(*ctx.tasks, id);
        if (entry && entry->result && !entry->result->output.empty()) output = entry->result->output;
    }
    if (output) reveal_output(*ctx.tasks, *output);
    reply.ok("null");
}

void run_compress_suggest(const std::vector<std::string>& inputs, CompressTarget target, CallReply& reply) {
    std::vector<std::filesystem::path> paths(inputs.begin(), inputs.end());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["name"] = suggest_archive_name(paths, target);
    std::string dest;
    if (!paths.empty()) {
        // The parent as written: "a/b" gives "a", "/x" gives "/", a bare name or "/" nothing. A
        // trailing "/" or "/." still names the folder itself, so it is dropped first: "/x/docs/"
        // is saved beside docs, in "/x", never inside the folder being compressed.
        std::string text = paths.front().native();
        for (;;) {
            if (text.size() > 1 && text.back() == '/') {
                text.pop_back();
            } else if (text.size() > 2 && text.ends_with("/.")) {
                text.resize(text.size() - 2);
            } else {
                break;
            }
        }
        const std::filesystem::path first(text);
        if (first.has_relative_path() && first.relative_path() != first.relative_path().filename()) {
            dest = path_text(first.parent_path());
        } else if (first.has_root_directory() && first.has_relative_path()) {
            dest = path_text(first.root_path());
        }
    }
    out["dest_dir"] = std::move(dest);
    reply.ok(compact_json(out));
}

void run_extract_start(CommandContext& ctx, std::vector<std::string> paths, bool test, CallReply& reply) {
    if (ctx.services.start_extract) ctx.services.start_extract(std::move(paths), test);
    reply.ok("null");
}

void run_classify(CommandContext& ctx, const std::vector<std::string>& paths, CallReply& reply) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    if (ctx.services.classify_paths) out = ctx.services.classify_paths(paths);
    reply.ok(compact_json(out));
}

PickKind pick_kind(std::string_view text) {
    if (text == "folders") return PickKind::Folders;
    if (text == "folder") return PickKind::Folder;
    return PickKind::Files;
}

void run_pick(CommandContext& ctx, const std::string& kind, const std::optional<std::string>& start, ReplyPtr reply) {
    std::optional<std::string> start_folder;
    struct stat st {};
    if (start && ::stat(start->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) start_folder = start;
    if (!ctx.services.show_pick) {
        reply->ok("[]");
        return;
    }
    // The dialog answers on the main thread; no thread waits for it.
    ctx.services.show_pick(pick_kind(kind), std::move(start_folder), [reply](std::optional<std::vector<std::string>> chosen) {
        nlohmann::ordered_json out = nlohmann::ordered_json::array();
        if (chosen) {
            for (auto& p : *chosen) out.push_back(p);
        }
        reply->ok(compact_json(out));
    });
}

}  // namespace ravelbox::app
