#include "tasks/tasks.h"

#include <algorithm>

#include "common/json_text.h"
#include "common/path_text.h"
#include "tasks/task_name.h"
#include "tasks/task_thread.h"
#include "ui/page_events.h"

namespace ravelbox::app {

std::size_t Tasks::live_workers() const {
    std::scoped_lock lock(workers_mutex_);
    return workers_;
}

void Tasks::wait_for_workers() const {
    std::unique_lock lock(workers_mutex_);
    workers_idle_.wait(lock, [&] { return workers_ == 0; });
}

void Tasks::worker_started() {
    std::scoped_lock lock(workers_mutex_);
    ++workers_;
}

void Tasks::worker_ended() {
    {
        std::scoped_lock lock(workers_mutex_);
        --workers_;
    }
    workers_idle_.notify_all();
}

TaskEntry* find_entry(Tasks& tasks, std::uint64_t id) {
    auto found = std::find_if(tasks.entries.begin(), tasks.entries.end(), [&](const TaskEntry& e) { return e.id == id; });
    return found == tasks.entries.end() ? nullptr : &*found;
}

void emit_task_update(Tasks& tasks, const Task& view) {
    tasks.shell().emit(page_event::kTaskUpdate, serialize_task(view));
    tasks.changed.notify_all();
}

void publish_task(Tasks& tasks, TaskEntry& entry) {
    Task view = task_snapshot(entry);
    record_emitted(entry, view, Clock::now());
    emit_task_update(tasks, view);
}

void emit_notice(Tasks& tasks, std::string_view code, std::string_view detail) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["code"] = std::string(code);
    payload["detail"] = std::string(detail);
    tasks.shell().emit(page_event::kNotice, compact_json(payload));
}

std::uint64_t add_task(const std::shared_ptr<Tasks>& tasks, TaskJob job, bool from_file_manager) {
    std::string name = task_display_name(job);
    std::string dest;
    if (const auto* extract = std::get_if<ExtractJob>(&job)) {
        if (extract->dest) dest = path_text(*extract->dest);
    } else {
        dest = path_text(std::get<CompressOptions>(job).dest_dir);
    }
    std::optional<std::filesystem::path> first_volume = task_first_volume(job);

    std::uint64_t id = 0;
    {
        std::scoped_lock lock(tasks->mutex);
        if (first_volume) {
            for (const auto& entry : tasks->entries) {
                if (is_live(entry.status) && entry.first_volume &&
                    same_components(*entry.first_volume, *first_volume)) {
                    // The same archive is already being extracted; the job (and its password)
                    // is dropped.
                    return entry.id;
                }
            }
        }
        id = tasks->next_id++;
        const Instant now = Clock::now();
        TaskEntry& entry = tasks->entries.emplace_back();
        entry.id = id;
        entry.job = std::move(job);
        entry.name = std::move(name);
        entry.dest = std::move(dest);
        entry.first_volume = std::move(first_volume);
        entry.sample_at = now;
        entry.emitted_at = now;
        entry.from_file_manager = from_file_manager;
        publish_task(*tasks, entry);
    }
    pump_tasks(tasks);
    return id;
}

void pump_tasks(const std::shared_ptr<Tasks>& tasks) {
    std::vector<std::uint64_t> started;
    {
        std::scoped_lock lock(tasks->mutex);
        std::size_t busy = static_cast<std::size_t>(
            std::count_if(tasks->entries.begin(), tasks->entries.end(), [](const TaskEntry& e) { return is_busy(e.status); }));
        for (auto& entry : tasks->entries) {
            if (busy >= kBusyLimit) break;
            if (entry.status != TaskStatus::Queued) continue;
            entry.status = TaskStatus::Opening;
            started.push_back(entry.id);
            publish_task(*tasks, entry);
            ++busy;
        }
    }
    for (const std::uint64_t id : started) {
        tasks->worker_started();
        auto run = [tasks, id] {
            try {
                tasks->body()(tasks, id);
            } catch (...) {
                // The body ends every run with finish_task; one that escaped before that still
                // gives its slot back.
                finish_task(tasks, id, error_from_panic(std::current_exception()));
            }
            tasks->worker_ended();
        };
        if (auto ok = start_detached_thread("task-" + std::to_string(id), tasks->task_stack_size, std::move(run)); !ok) {
            tasks->worker_ended();
            finish_task(tasks, id, AppError{"other", ok.error()});
        }
    }
}

void cancel_task(Tasks& tasks, std::uint64_t id) {
    std::optional<ReplySender> reply;
    {
        std::scoped_lock lock(tasks.mutex);
        TaskEntry* entry = find_entry(tasks, id);
        if (entry == nullptr) return;
        switch (entry->status) {
        case TaskStatus::Queued:
            entry->status = TaskStatus::Cancelled;
            publish_task(tasks, *entry);
            break;
        case TaskStatus::Opening:
        case TaskStatus::Running:
            entry->progress->cancel.store(true);
            break;
        case TaskStatus::NeedPassword:
            entry->progress->cancel.store(true);
            reply = std::move(entry->password_reply);
            entry->password_reply.reset();
            if (reply) reply->send(std::nullopt);
            break;
        default: break;
        }
    }
}

void remove_task(Tasks& tasks, std::uint64_t id) {
    std::scoped_lock lock(tasks.mutex);
    const auto removed = std::erase_if(tasks.entries, [&](const TaskEntry& e) { return e.id == id && !is_live(e.status); });
    if (removed == 0) return;
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["id"] = id;
    tasks.shell().emit(page_event::kTaskRemoved, compact_json(payload));
}

void remember_password(Tasks& tasks, const Password& password) {
    if (password.empty()) return;
    std::scoped_lock lock(tasks.mutex);
    auto& list = tasks.remembered;
    std::erase_if(list, [&](const Password& p) { return p.view() == password.view(); });
    const bool full = list.size() >= kRememberedLimit;
    list.push_back(password);
    if (full) list.pop_front();
}

std::vector<Password> remembered_passwords(Tasks& tasks) {
    std::scoped_lock lock(tasks.mutex);
    return {tasks.remembered.rbegin(), tasks.remembered.rend()};
}

}  // namespace ravelbox::app
