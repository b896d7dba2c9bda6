// A task queue over a FakeShell whose tasks run a body the test steers: each task's body records
// that it started, waits until the test hands it an outcome, and finishes with it.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include "platform/fake_shell.h"
#include "support/test_support.h"
#include "tasks/tasks.h"

namespace ravelbox::test {

using namespace ravelbox::app;

class QueueHarness {
public:
    QueueHarness()
        : store(dir / "settings.json", Settings{}),
          tasks(std::make_shared<Tasks>(shell, store, [this](const std::shared_ptr<Tasks>& t, std::uint64_t id) { body(t, id); })) {}

    ~QueueHarness() {
        {
            std::scoped_lock lock(mutex_);
            release_all_ = true;
        }
        cv_.notify_all();
        tasks->wait_for_workers();
    }

    // Lets the body of task `id` finish with this outcome (its next run, when it runs again).
    void finish(std::uint64_t id, TaskOutcome outcome) {
        {
            std::scoped_lock lock(mutex_);
            outcomes_[id] = std::move(outcome);
        }
        cv_.notify_all();
    }
    void finish_done(std::uint64_t id) { finish(id, TaskResult{}); }

    // Blocks until the bodies of these tasks have started.
    void wait_started(const std::set<std::uint64_t>& ids) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] {
            return std::all_of(ids.begin(), ids.end(), [&](std::uint64_t id) { return started_.count(id) != 0; });
        });
    }

    // Blocks until a task_update has shown the task with this status.
    void wait_status(std::uint64_t id, std::string_view status) {
        shell.wait_until([&](const FakeShell::Record& r) {
            return std::any_of(r.events.begin(), r.events.end(), [&](const FakeShell::Event& e) {
                if (e.name != "task_update") return false;
                const auto value = e.value();
                return value["id"] == id && value["status"] == status;
            });
        });
    }

    std::multiset<std::uint64_t> started() {
        std::scoped_lock lock(mutex_);
        return started_;
    }
    std::size_t most_at_once() {
        std::scoped_lock lock(mutex_);
        return most_at_once_;
    }

    TaskStatus status(std::uint64_t id) {
        std::scoped_lock lock(tasks->mutex);
        TaskEntry* entry = find_entry(*tasks, id);
        return entry ? entry->status : TaskStatus::Cancelled;
    }
    std::size_t busy_count() {
        std::scoped_lock lock(tasks->mutex);
        return static_cast<std::size_t>(std::count_if(tasks->entries.begin(), tasks->entries.end(),
                                                       [](const TaskEntry& e) { return is_busy(e.status); }));
    }

    // The statuses of task_update events for one task, in the order they were sent.
    std::vector<std::string> statuses_of(std::uint64_t id) {
        std::vector<std::string> out;
        for (const auto& event : shell.events_named("task_update")) {
            const auto value = event.value();
            if (value["id"] == id) out.push_back(value["status"]);
        }
        return out;
    }

    TempDir dir;
    FakeShell shell;
    SettingsStore store;
    std::shared_ptr<Tasks> tasks;

private:
    void body(const std::shared_ptr<Tasks>& t, std::uint64_t id) {
        TaskOutcome outcome;
        {
            std::unique_lock lock(mutex_);
            started_.insert(id);
            ++running_;
            most_at_once_ = std::max(most_at_once_, running_);
            cv_.notify_all();
            cv_.wait(lock, [&] { return release_all_ || outcomes_.count(id) != 0; });
            // An outcome serves one run: a retried task waits for the test to hand it another.
            if (auto it = outcomes_.find(id); it != outcomes_.end()) {
                outcome = std::move(it->second);
                outcomes_.erase(it);
            } else {
                outcome = TaskResult{};
            }
            --running_;
        }
        finish_task(t, id, std::move(outcome));
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::uint64_t, TaskOutcome> outcomes_;
    std::multiset<std::uint64_t> started_;
    std::size_t running_ = 0;
    std::size_t most_at_once_ = 0;
    bool release_all_ = false;
};

inline ExtractJob extract_of(const std::filesystem::path& path) {
    ExtractJob job;
    job.path = path;
    return job;
}

}  // namespace ravelbox::test
