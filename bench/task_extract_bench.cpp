// Extracts one archive through the task queue, as the program does for a request: the worker
// thread, the destination, the password loop, the events and the follow-ups, with a fake desktop.
// The task benchmark times it against extract_bench, which calls the engine alone.
//
// usage: task_extract_bench ARCHIVE DEST
#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/fake_shell.h"
#include "settings/settings_store.h"
#include "tasks/run_task.h"
#include "tasks/tasks.h"

int main(int argc, char** argv) {
    using namespace ravelbox;
    using namespace ravelbox::app;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ARCHIVE DEST\n", argv[0]);
        return 2;
    }
    Settings settings;
    settings.folder_mode = FolderMode::Never;  // as extract_bench
    settings.reveal_after = false;
    settings.quit_after = false;
    FakeShell shell;
    SettingsStore store(std::filesystem::path(argv[2]) / ".settings.json", settings);
    auto tasks = std::make_shared<Tasks>(shell, store, run_task);

    ExtractJob job;
    job.path = argv[1];
    job.dest = std::filesystem::path(argv[2]);
    const std::uint64_t id = add_task(tasks, std::move(job), false);
    tasks->wait_for_workers();

    std::scoped_lock lock(tasks->mutex);
    const TaskEntry* entry = find_entry(*tasks, id);
    if (entry == nullptr || entry->status != TaskStatus::Done) {
        std::fprintf(stderr, "task ended %s: %s\n", entry ? std::string(task_status_text(entry->status)).c_str() : "missing",
                     entry && entry->error ? entry->error->detail.c_str() : "");
        return 1;
    }
    if (!entry->result->issues.empty()) {
        std::fprintf(stderr, "%zu issues, first: %s\n", entry->result->issues.size(), entry->result->issues.front().detail.c_str());
        return 1;
    }
    return 0;
}
