// A task queue whose tasks really run: run_task over the real engine, a FakeShell for the
// desktop, settings chosen by the test. Archives are made by the test with independent tools.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/fake_shell.h"
#include "support/test_support.h"
#include "tasks/run_task.h"
#include "tasks/tasks.h"

namespace ravelbox::test {

using namespace ravelbox::app;

// Settings without follow-ups, so a test turns on only the one it looks at.
inline Settings quiet_settings() {
    Settings s;
    s.reveal_after = false;
    s.quit_after = false;
    return s;
}

class WorkerHarness {
public:
    explicit WorkerHarness(Settings settings = quiet_settings())
        : store(dir / "settings.json", std::move(settings)),
          tasks(std::make_shared<Tasks>(shell, store, run_task)) {
        tasks->ui = ui;
        tasks->quit_delay = std::chrono::milliseconds(0);
    }
    ~WorkerHarness() {
        // A task still waiting for a password is answered so that its thread can end.
        std::vector<std::uint64_t> ids;
        {
            std::scoped_lock lock(tasks->mutex);
            for (const auto& e : tasks->entries) ids.push_back(e.id);
        }
        for (auto id : ids) cancel_task(*tasks, id);
        tasks->wait_for_workers();
    }

    std::uint64_t add(TaskJob job, bool from_file_manager = false) {
        return add_task(tasks, std::move(job), from_file_manager);
    }

    // The task_update views of one task, in the order sent.
    std::vector<nlohmann::json> views(std::uint64_t id) const {
        std::vector<nlohmann::json> out;
        for (const auto& event : shell.events_named("task_update")) {
            auto value = event.value();
            if (value["id"] == id) out.push_back(std::move(value));
        }
        return out;
    }
    std::vector<std::string> statuses(std::uint64_t id) const {
        std::vector<std::string> out;
        for (const auto& v : views(id)) out.push_back(v["status"]);
        return out;
    }

    // Blocks until a view of the task has one of these statuses; returns that view.
    nlohmann::json wait_status(std::uint64_t id, const std::vector<std::string>& wanted) {
        nlohmann::json found;
        shell.wait_until([&](const FakeShell::Record& r) {
            for (const auto& e : r.events) {
                if (e.name != "task_update") continue;
                auto v = e.value();
                if (v["id"] == id && std::find(wanted.begin(), wanted.end(), v["status"]) != wanted.end()) {
                    found = v;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Blocks until the task has ended and every follow-up of its finish has run.
    nlohmann::json wait_end(std::uint64_t id) {
        auto v = wait_status(id, {"done", "failed", "cancelled"});
        tasks->wait_for_workers();
        return last_view(id);
    }
    nlohmann::json last_view(std::uint64_t id) const {
        auto all = views(id);
        return all.empty() ? nlohmann::json() : all.back();
    }

    // Answers a task waiting for a password, as the page's task_password command does.
    void answer(std::uint64_t id, std::optional<std::string> password) {
        std::scoped_lock lock(tasks->mutex);
        TaskEntry* entry = find_entry(*tasks, id);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(entry->password_reply.has_value());
        auto reply = std::move(*entry->password_reply);
        entry->password_reply.reset();
        reply.send(password ? std::optional<Password>(Password(*password)) : std::nullopt);
    }
    // How many need_password views the task has sent so far.
    std::size_t prompts(std::uint64_t id) const {
        auto s = statuses(id);
        return static_cast<std::size_t>(std::count(s.begin(), s.end(), "need_password"));
    }
    // Blocks until the task has asked for a password the n-th time.
    void wait_prompt(std::uint64_t id, std::size_t n) {
        shell.wait_until([&](const FakeShell::Record& r) {
            std::size_t seen = 0;
            for (const auto& e : r.events) {
                if (e.name == "task_update") {
                    auto v = e.value();
                    if (v["id"] == id && v["status"] == "need_password") ++seen;
                }
            }
            return seen >= n;
        });
    }

    std::vector<std::filesystem::path> sources(std::uint64_t id) {
        std::scoped_lock lock(tasks->mutex);
        TaskEntry* entry = find_entry(*tasks, id);
        return entry ? entry->sources : std::vector<std::filesystem::path>{};
    }

    TempDir dir;
    FakeShell shell;
    SettingsStore store;
    std::shared_ptr<Ui> ui = std::make_shared<Ui>();
    std::shared_ptr<Tasks> tasks;
};

inline ExtractJob extract_job(const std::filesystem::path& path, std::optional<std::filesystem::path> dest = std::nullopt) {
    ExtractJob job;
    job.path = path;
    job.dest = std::move(dest);
    return job;
}

// A small tree of files and folders to pack: data/a.txt, data/sub/b.bin, data/empty/.
inline std::filesystem::path make_input_tree(const std::filesystem::path& root) {
    const auto data = root / "data";
    std::filesystem::create_directories(data / "sub");
    std::filesystem::create_directories(data / "empty");
    write_file(data / "a.txt", "hello, archive\n");
    write_file(data / "sub" / "b.bin", pseudo_random(200000, 7));
    return data;
}

}  // namespace ravelbox::test
