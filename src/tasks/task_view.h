// The page's view of a task, its JSON form, and the sampling that turns moving counters into
// throttled updates, speeds and the overall percentage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tasks/task_types.h"

namespace ravelbox::app {

struct Task {
    std::uint64_t id = 0;
    TaskKind kind = TaskKind::Extract;
    std::string name;
    TaskStatus status = TaskStatus::Queued;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    double speed = 0;                   // bytes per second while running, else 0
    std::optional<std::uint64_t> eta;   // seconds left
    std::string current;                // the entry being worked on while running
    bool wrong_password = false;
    std::optional<AppError> error;
    std::optional<TaskResult> result;
    std::string dest;
    bool partial = false;
    bool trashed = false;
    bool can_trash = false;
};

// Builds the view; called with the queue's lock held.
Task task_snapshot(const TaskEntry& entry);
// Notes on the entry what was sent, so that the ticker does not send the same state again.
void record_emitted(TaskEntry& entry, const Task& view, Instant now);

// Seconds left at this speed, for a running task that has not reached its total.
std::optional<std::uint64_t> eta_seconds(TaskStatus status, std::uint64_t done, std::uint64_t total, double speed);

// The compact JSON text of the view, members in declared order.
std::string serialize_task(const Task& task);
nlohmann::ordered_json task_to_json(const Task& task);
nlohmann::ordered_json serialize_task_result(const std::optional<TaskResult>& result);
nlohmann::ordered_json serialize_task_issues(const std::vector<JobIssue>& issues);

// Samples the busy entries at `now`: updates speeds, and returns, in list order, the views that
// are due (a new status at once, moving counters at most every 250 ms), recorded as emitted.
std::vector<Task> progress_tick(std::vector<TaskEntry>& entries, Instant now);

// 100 × Σ min(done, total) ÷ Σ total over the busy entries, rounded down (0 when every total is 0);
// none when no entry is busy.
std::optional<std::uint64_t> overall_percent(const std::vector<TaskEntry>& entries);

}  // namespace ravelbox::app
