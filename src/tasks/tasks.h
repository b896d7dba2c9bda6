// The task queue: admits jobs, runs at most two at a time on threads of their own, cancels,
// removes, remembers passwords, and tells the page about every change.
//
// Every change of a task's visible state is sent as one task_update while the queue's lock is
// still held: Shell::emit only queues, so events leave in the order the views were built and a
// stale view can never arrive after a newer one.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "settings/settings_store.h"
#include "tasks/task_types.h"
#include "tasks/task_view.h"
#include "ui/ui.h"

namespace ravelbox::app {

class Tasks;

// What a task's thread runs for the task with this id; it ends by calling finish_task.
using TaskBody = std::function<void(const std::shared_ptr<Tasks>& tasks, std::uint64_t id)>;

inline constexpr std::size_t kBusyLimit = 2;
inline constexpr std::size_t kRememberedLimit = 8;
inline constexpr std::size_t kTaskStackSize = 16 * 1024 * 1024;

class Tasks {
public:
    Tasks(Shell& shell, SettingsStore& settings, TaskBody body)
        : shell_(shell), settings_(settings), body_(std::move(body)) {}
    Tasks(const Tasks&) = delete;
    Tasks& operator=(const Tasks&) = delete;

    Shell& shell() { return shell_; }
    SettingsStore& settings() { return settings_; }
    const TaskBody& body() const { return body_; }

    // Guards everything below it; never held while the engine, a dialog, the Trash or the file
    // manager is called or a reply is awaited. The settings store's lock is never taken under it.
    std::mutex mutex;
    // Signalled after every task_update; the progress ticker waits on it while nothing is busy.
    std::condition_variable changed;
    std::vector<TaskEntry> entries;        // oldest first
    std::deque<Password> remembered;       // oldest first, at most kRememberedLimit
    std::optional<std::string> pending_reveal;
    std::uint64_t next_id = 1;
    // The progress indicator last shown: 0 for none, else the percentage plus 1.
    std::atomic<std::uint64_t> last_percent{0};
    // The stack of each task's thread; the engine's decoders keep sizeable state on it.
    std::size_t task_stack_size = kTaskStackSize;
    // The window's state, for the automatic quit; none (never interacted) without a window.
    std::shared_ptr<Ui> ui;
    // How long the quit thread waits before it checks again and exits.
    std::chrono::milliseconds quit_delay{1500};

    // Worker threads still running (their own threads, not the commands' pool).
    std::size_t live_workers() const;
    // Blocks until no worker thread is running (quit, tests).
    void wait_for_workers() const;

    // Called by pump_tasks around each worker thread.
    void worker_started();
    void worker_ended();

private:
    Shell& shell_;
    SettingsStore& settings_;
    TaskBody body_;
    mutable std::mutex workers_mutex_;
    mutable std::condition_variable workers_idle_;
    std::size_t workers_ = 0;
};

// The entry with this id, or null; with the lock held.
TaskEntry* find_entry(Tasks& tasks, std::uint64_t id);

// Admits a job and returns the id of the task that does it: a new one, or a live plain
// extraction of the same archive (its first volume compared component by component).
std::uint64_t add_task(const std::shared_ptr<Tasks>& tasks, TaskJob job, bool from_file_manager);
// Starts queued tasks, in list order, while fewer than two are busy.
void pump_tasks(const std::shared_ptr<Tasks>& tasks);
// A queued task ends cancelled at once; a busy one gets its cancel flag; a task waiting for a
// password gets an absent answer. Nothing for a finished task or an unknown id.
void cancel_task(Tasks& tasks, std::uint64_t id);
// Drops a finished task and sends task_removed; nothing for a live task or an unknown id.
void remove_task(Tasks& tasks, std::uint64_t id);

// The passwords that opened an archive in this run, at most eight, wiped when dropped.
void remember_password(Tasks& tasks, const Password& password);
std::vector<Password> remembered_passwords(Tasks& tasks);  // newest first

// Builds the entry's view, records it as emitted and sends it; with the lock held.
void publish_task(Tasks& tasks, TaskEntry& entry);
// Sends task_update with the view and signals `changed`; with the lock held.
void emit_task_update(Tasks& tasks, const Task& view);
// Sends notice {"code", "detail"}.
void emit_notice(Tasks& tasks, std::string_view code, std::string_view detail);

// Closes a run of a task with its outcome and gives its slot to the next queued task.
void finish_task(const std::shared_ptr<Tasks>& tasks, std::uint64_t id, TaskOutcome outcome);

}  // namespace ravelbox::app
