#include <pthread.h>

#include <fstream>

#include <gtest/gtest.h>

#include "logging.h"
#include "support/queue_harness.h"
#include "common/path_text.h"
#include "tasks/task_name.h"

namespace ravelbox::app {
namespace {

namespace fs = std::filesystem;
using test::QueueHarness;
using test::extract_of;
using Statuses = std::vector<std::string>;

TEST(TaskQueue, NewTasksAreQueuedThenOpeningAndNeverMoreThanTwoBusy) {
    QueueHarness h;
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(add_task(h.tasks, extract_of(h.dir / ("a" + std::to_string(i) + ".zip")), false), std::uint64_t(i));
        EXPECT_LE(h.busy_count(), 2u);
    }
    h.wait_started({1, 2});
    EXPECT_EQ(h.statuses_of(1), (Statuses{"queued", "opening"}));
    EXPECT_EQ(h.statuses_of(3), (Statuses{"queued"}));
    EXPECT_EQ(h.status(5), TaskStatus::Queued);

    // Each finish gives its slot to the next queued task, in list order.
    for (std::uint64_t id = 1; id <= 5; ++id) {
        h.wait_started({id});
        EXPECT_LE(h.busy_count(), 2u);
        h.finish_done(id);
    }
    h.tasks->wait_for_workers();
    EXPECT_EQ(h.started(), (std::multiset<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_LE(h.most_at_once(), 2u);
    EXPECT_EQ(h.statuses_of(5), (Statuses{"queued", "opening", "done"}));

    // Ids are never reused, also after removal.
    remove_task(*h.tasks, 5);
    EXPECT_EQ(add_task(h.tasks, extract_of(h.dir / "a6.zip"), false), 6u);
}

TEST(TaskQueue, CancellingAQueuedTaskEndsItWithoutAThread) {
    QueueHarness h;
    for (int i = 1; i <= 3; ++i) add_task(h.tasks, extract_of(h.dir / ("a" + std::to_string(i) + ".zip")), false);
    cancel_task(*h.tasks, 3);
    EXPECT_EQ(h.statuses_of(3), (Statuses{"queued", "cancelled"}));

    // A busy task only gets its cancel flag; nothing visible changes until its body ends.
    const auto events_before = h.shell.events().size();
    cancel_task(*h.tasks, 1);
    {
        std::scoped_lock lock(h.tasks->mutex);
        EXPECT_TRUE(find_entry(*h.tasks, 1)->progress->cancel.load());
    }
    EXPECT_EQ(h.shell.events().size(), events_before);

    h.finish(1, AppError{"cancelled", "cancelled"});
    h.finish_done(2);
    h.tasks->wait_for_workers();
    EXPECT_EQ(h.started(), (std::multiset<std::uint64_t>{1, 2}));
    EXPECT_EQ(h.statuses_of(1).back(), "cancelled");

    // A finished task and an unknown id: nothing.
    const auto events_after = h.shell.events().size();
    cancel_task(*h.tasks, 3);
    cancel_task(*h.tasks, 99);
    EXPECT_EQ(h.shell.events().size(), events_after);
}

TEST(TaskQueue, CancelWhileWaitingForAPasswordSendsNoPassword) {
    QueueHarness h;
    add_task(h.tasks, extract_of(h.dir / "locked.zip"), false);
    h.wait_started({1});
    auto [sender, receiver] = reply_channel();
    {
        std::scoped_lock lock(h.tasks->mutex);
        TaskEntry* entry = find_entry(*h.tasks, 1);
        entry->status = TaskStatus::NeedPassword;
        entry->password_reply = std::move(sender);
    }
    cancel_task(*h.tasks, 1);
    EXPECT_FALSE(receiver.receive().has_value());
    {
        std::scoped_lock lock(h.tasks->mutex);
        TaskEntry* entry = find_entry(*h.tasks, 1);
        EXPECT_TRUE(entry->progress->cancel.load());
        EXPECT_FALSE(entry->password_reply.has_value());
        entry->status = TaskStatus::Opening;
    }
    h.finish(1, AppError{"cancelled", ""});
}

TEST(TaskQueue, OnlyFinishedTasksAreRemoved) {
    QueueHarness h;
    add_task(h.tasks, extract_of(h.dir / "a.zip"), false);
    h.wait_started({1});
    remove_task(*h.tasks, 1);
    remove_task(*h.tasks, 42);
    EXPECT_TRUE(h.shell.events_named("task_removed").empty());

    h.finish_done(1);
    h.tasks->wait_for_workers();
    remove_task(*h.tasks, 1);
    const auto removed = h.shell.events_named("task_removed");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].json, R"({"id":1})");
    std::scoped_lock lock(h.tasks->mutex);
    EXPECT_TRUE(h.tasks->entries.empty());
}

TEST(TaskQueue, PasswordMemoryKeepsTheEightNewest) {
    QueueHarness h;
    auto texts = [&] {
        std::vector<std::string> out;
        for (const auto& p : remembered_passwords(*h.tasks)) out.emplace_back(p.view());
        return out;
    };
    remember_password(*h.tasks, Password(""));
    EXPECT_TRUE(texts().empty());
    for (int i = 1; i <= 9; ++i) remember_password(*h.tasks, Password("pw" + std::to_string(i)));
    EXPECT_EQ(texts(), (std::vector<std::string>{"pw9", "pw8", "pw7", "pw6", "pw5", "pw4", "pw3", "pw2"}));
    remember_password(*h.tasks, Password("pw4"));
    EXPECT_EQ(texts(), (std::vector<std::string>{"pw4", "pw9", "pw8", "pw7", "pw6", "pw5", "pw3", "pw2"}));
}

TEST(TaskQueue, LaterVolumeOfALiveExtractionJoinsIt) {
    QueueHarness h;
    test::write_file(h.dir / "data.bin", test::pseudo_random(3000, 7));
    test::run_ok("7zz a -bd -mx0 -v1k set.7z data.bin", h.dir.path());
    ASSERT_TRUE(fs::exists(h.dir / "set.7z.003"));

    const auto first = add_task(h.tasks, extract_of(h.dir / "set.7z.001"), false);
    h.wait_started({first});
    const auto events = h.shell.events().size();

    // Spelled differently, but the same first volume component by component.
    const fs::path second = h.dir.path().string() + "//./set.7z.002";
    EXPECT_EQ(add_task(h.tasks, extract_of(second), false), first);
    EXPECT_EQ(h.shell.events().size(), events);

    // A test, or a browse selection, of the same archive is a task of its own.
    ExtractJob test_job = extract_of(second);
    test_job.test = true;
    const auto tested = add_task(h.tasks, std::move(test_job), false);
    EXPECT_NE(tested, first);
    ExtractJob chosen = extract_of(second);
    chosen.indexes = std::vector<std::uint64_t>{0};
    EXPECT_NE(add_task(h.tasks, std::move(chosen), false), first);

    // Once the first task has finished, the same request makes a new task.
    h.finish_done(first);
    h.wait_status(first, "done");
    EXPECT_NE(add_task(h.tasks, extract_of(h.dir / "set.7z.003"), false), first);
}

TEST(TaskNames, ExtractionsShowTheArchivesNameAsValidText) {
    const std::pair<const char*, const char*> cases[] = {
        {"/data/a.zip", "a.zip"},     {"a.zip", "a.zip"},         {"/data/dir/", "dir"},
        {"/data/./a.zip/.", "a.zip"}, {"/", ""},                  {".", ""},
        {"/data/..", ""},             {"/data/a\xFF.zip", "a\xEF\xBF\xBD.zip"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(task_display_name(extract_of(path)), name) << path;
}

TEST(TaskNames, FirstVolumesCompareComponentByComponent) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"/d/a.7z.001", "/d//a.7z.001", true}, {"/d/a.7z.001", "/d/./a.7z.001", true},
        {"d/a.7z.001", "./d/a.7z.001", false}, {"/d/a.7z.001", "/d/x/../a.7z.001", false},
        {"/d/a.7z.001", "/D/a.7z.001", false}, {"/d/", "/d", true},
    };
    for (const auto& c : cases) EXPECT_EQ(same_components(c.a, c.b), c.same) << c.a << " " << c.b;
}

TEST(TaskQueue, NoticesCarryCodeAndDetail) {
    QueueHarness h;
    emit_notice(*h.tasks, "not_archive", "notes \"1\".txt");
    const auto notices = h.shell.events_named("notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].json, R"({"code":"not_archive","detail":"notes \"1\".txt"})");
}

TEST(TaskQueue, CompressTaskNamesFollowTheTargetAndTheArchiveWritten) {
    QueueHarness h;
    CompressOptions named;
    named.inputs = {h.dir / "photos"};
    named.dest_dir = h.dir.path();
    named.name = "Backup";
    named.target = CompressTarget::TarZst;
    EXPECT_EQ(task_display_name(named), "Backup.tar.zst");
    CompressOptions unnamed = named;
    unnamed.name.reset();
    unnamed.target = CompressTarget::SevenZ;
    EXPECT_EQ(task_display_name(unnamed), suggest_archive_name(unnamed.inputs, unnamed.target) + ".7z");

    const auto id = add_task(h.tasks, named, false);
    h.wait_started({id});
    TaskResult result;
    result.output = (h.dir / "Backup (2).tar.zst").string();
    result.bytes_out = 123;
    h.finish(id, result);
    h.tasks->wait_for_workers();
    // The finish may also send follow-up notices (the reveal of an output that is not on disk).
    const auto last = h.shell.events_named("task_update").back().value();
    EXPECT_EQ(last["name"], "Backup (2).tar.zst");
    EXPECT_EQ(last["kind"], "compress");
    EXPECT_EQ(last["dest"], h.dir.path().string());
    EXPECT_EQ(last["result"]["bytes_out"], 123);
}

TEST(TaskQueue, FailuresAreLoggedOnceAndNoPasswordLeaves) {
    QueueHarness h;
    init_logging(h.dir / "logs");
    const std::string secret = "Pw-7f3a-secret";
    ExtractJob job = extract_of(h.dir / "a.zip");
    job.password = Password(secret);
    job.dest = h.dir / "out";
    const auto failed = add_task(h.tasks, std::move(job), false);
    ExtractJob other = extract_of(h.dir / "b.zip");
    other.password = Password(secret);
    const auto cancelled = add_task(h.tasks, std::move(other), false);
    h.finish(failed, AppError{"corrupt", "archive is damaged: bad header"});
    h.finish(cancelled, AppError{"cancelled", ""});
    h.tasks->wait_for_workers();

    std::ifstream in(h.dir / "logs" / "Ravelbox.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[ravelbox::tasks][WARN] task 1 failed: corrupt (archive is damaged: bad header)"),
              std::string::npos)
        << lines[0];

    for (const auto& event : h.shell.events()) EXPECT_EQ(event.json.find(secret), std::string::npos) << event.json;
    // The two finish in either order; the last view of each counts.
    std::map<std::uint64_t, nlohmann::json> last;
    for (const auto& event : h.shell.events_named("task_update")) last[event.value()["id"]] = event.value();
    EXPECT_EQ(last[failed]["status"], "failed");
    EXPECT_EQ(last[failed]["error"]["code"], "corrupt");
    EXPECT_EQ(last[cancelled]["status"], "cancelled");
    EXPECT_TRUE(last[cancelled]["error"].is_null());
}

TEST(TaskThreads, NamedAfterTheTaskWithALargeStack) {
    test::TempDir dir;
    FakeShell shell;
    SettingsStore store(dir / "settings.json", Settings{});
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::size_t> stacks;
    auto tasks = std::make_shared<Tasks>(shell, store, [&](const std::shared_ptr<Tasks>& t, std::uint64_t id) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        pthread_attr_t attr;
        std::size_t stack = 0;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        {
            std::scoped_lock lock(mutex);
            names.emplace_back(name);
            stacks.push_back(stack);
        }
        finish_task(t, id, TaskResult{});
    });
    add_task(tasks, extract_of(dir / "a.zip"), false);
    tasks->wait_for_workers();
    {
        std::scoped_lock lock(tasks->mutex);
        tasks->next_id = 12345678901234;
    }
    add_task(tasks, extract_of(dir / "b.zip"), false);
    tasks->wait_for_workers();
    // The system keeps 15 bytes of a thread's name.
    EXPECT_EQ(names, (std::vector<std::string>{"task-1", "task-1234567890"}));
    for (const std::size_t stack : stacks) EXPECT_GE(stack, kTaskStackSize);
}

TEST(TaskThreads, ATaskWhoseThreadCannotStartFailsAsOther) {
    QueueHarness h;
    // No system gives a thread a stack of this size.
    h.tasks->task_stack_size = std::size_t{1} << 62;
    for (int i = 1; i <= 3; ++i) add_task(h.tasks, extract_of(h.dir / ("a" + std::to_string(i) + ".zip")), false);
    EXPECT_TRUE(h.started().empty());
    EXPECT_EQ(h.tasks->live_workers(), 0u);
    for (std::uint64_t id = 1; id <= 3; ++id) {
        EXPECT_EQ(h.statuses_of(id), (Statuses{"queued", "opening", "failed"})) << id;
        std::scoped_lock lock(h.tasks->mutex);
        const TaskEntry* entry = find_entry(*h.tasks, id);
        ASSERT_TRUE(entry->error);
        EXPECT_EQ(entry->error->code, "other");
        EXPECT_FALSE(entry->error->detail.empty());
    }
}

}  // namespace
}  // namespace ravelbox::app
