/*
 * Checks how a task entry turns into the JSON view that is sent out, and how a periodic tick
 * decides which views are due. Tests of the plain functions build their input by hand and pass
 * instants of their own choosing, so they need neither threads nor sleeps. progress_tick keeps its
 * memory in the entry itself (last sample, smoothed speed, what was last emitted), so successive
 * calls on one entry build on each other and their order matters. The last test instead runs
 * worker threads under a live ticker and reads back what a FakeShell recorded.
 */
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fake_shell.h"
#include "support/test_support.h"
#include "tasks/progress_ticker.h"
#include "tasks/task_view.h"
#include "tasks/tasks.h"

namespace ravelbox::app {
namespace {

using namespace std::chrono_literals;

// An extraction in the given state. The counters sit behind a shared pointer that a new TaskEntry
// already holds, so a copy of the entry would move the same counters.
TaskEntry entry_of(std::uint64_t id, TaskStatus status, std::uint64_t done, std::uint64_t total) {
    TaskEntry entry;
    entry.id = id;
    entry.job = ExtractJob{};
    entry.status = status;
    // Counts the status as already sent. Otherwise progress_tick would find a new status and
    // return a view at once, whatever the counters and the time say.
    entry.emitted_status = status;
    entry.progress->done = done;
    entry.progress->total = total;
    return entry;
}

// One call of eta_seconds. An expected nullopt means no estimate at all, which differs from an
// estimate of 0 seconds.
struct EtaCase {
    const char* name;
    TaskStatus status;
    std::uint64_t done;
    std::uint64_t total;
    double speed;
    std::optional<std::uint64_t> expected;
};

// The estimate is the bytes left divided by the speed, rounded up: 1000 / 300 = 3.33 gives 4,
// while (1000 - 400) / 300 is exactly 2. A done count past the total must give no estimate;
// subtracting unsigned values there would wrap round to a huge number. A speed of exactly 1.0 is
// still too slow to count, and NaN must be refused before it is converted to an integer.
TEST(TaskView, EtaOnlyForARunningTaskWithBytesLeftAndSpeed) {
    const EtaCase cases[] = {
        {"ThousandLeftAt300", TaskStatus::Running, 0, 1000, 300.0, 4},
        {"ExactSeconds", TaskStatus::Running, 400, 1000, 300.0, 2},
        {"TotalZero", TaskStatus::Running, 0, 0, 300.0, std::nullopt},
        {"AllDone", TaskStatus::Running, 1000, 1000, 300.0, std::nullopt},
        {"PastTotal", TaskStatus::Running, 1200, 1000, 300.0, std::nullopt},
        {"SpeedOne", TaskStatus::Running, 0, 1000, 1.0, std::nullopt},
        {"SpeedNotANumber", TaskStatus::Running, 0, 1000, std::nan(""), std::nullopt},
        {"Opening", TaskStatus::Opening, 0, 1000, 300.0, std::nullopt},
        {"Done", TaskStatus::Done, 0, 1000, 300.0, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(eta_seconds(c.status, c.done, c.total, c.speed), c.expected) << c.name;
    }
}

// The entry keeps its speed and current name in every state; task_snapshot hides them. Going
// through all seven statuses catches a state that would still show leftovers of an earlier run.
TEST(TaskView, OnlyARunningTaskShowsSpeedAndCurrentName) {
    for (const TaskStatus status : {TaskStatus::Queued, TaskStatus::Opening, TaskStatus::NeedPassword, TaskStatus::Running,
                                    TaskStatus::Done, TaskStatus::Failed, TaskStatus::Cancelled}) {
        TaskEntry entry = entry_of(1, status, 0, 1000);
        entry.speed = 300.0;
        entry.progress->set_current("inner.txt");
        const Task view = task_snapshot(entry);
        const bool running = status == TaskStatus::Running;
        EXPECT_EQ(view.speed, running ? 300.0 : 0.0) << task_status_text(status);
        EXPECT_EQ(view.current, running ? "inner.txt" : "") << task_status_text(status);
        // 1000 bytes left at 300 per second, rounded up to 4.
        EXPECT_EQ(view.eta, running ? std::optional<std::uint64_t>(4) : std::nullopt) << task_status_text(status);
    }
}

// Compares whole texts, so key order, null against a missing key, and 0.0 against 0 all count as
// part of the format. A field added to the view or moved in it has to be changed here too.
TEST(TaskView, GoldenJsonOfDoneAndFailedTasks) {
    TaskEntry done = entry_of(3, TaskStatus::Done, 2048, 2048);
    done.name = "a.zip";
    done.dest = "/out";
    done.progress->files_done = 2;
    done.progress->files_total = 2;
    done.sources = {"/data/a.zip"};
    // Filled by position: files, dirs, bytes, bytes_out, skipped, failed, output, issues. One
    // failed entry does not turn the status into failed, and can_trash stays true.
    done.result = TaskResult{2, 1, 2048, 0, 0, 1, "/out/a", {{"x/../../evil", "unsafe_path", "outside the destination"}}};
    EXPECT_EQ(serialize_task(task_snapshot(done)),
              R"({"id":3,"kind":"extract","name":"a.zip","status":"done","done":2048,"total":2048,"files_done":2,)"
              R"("files_total":2,"speed":0.0,"eta":null,"current":"","wrong_password":false,"error":null,)"
              R"("result":{"files":2,"dirs":1,"bytes":2048,"bytes_out":0,"skipped":0,"failed":1,"output":"/out/a",)"
              R"("issues":[{"path":"x/../../evil","code":"unsafe_path","detail":"outside the destination"}]},)"
              R"("dest":"/out","partial":false,"trashed":false,"can_trash":true})");

    TaskEntry failed = entry_of(4, TaskStatus::Failed, 10, 100);
    // The kind "test" is no job type of its own: it is an ExtractJob with its test flag set.
    ExtractJob test_job;
    test_job.test = true;
    failed.job = test_job;
    failed.name = "b.7z";
    failed.dest = "/data";
    failed.progress->files_total = 3;
    // A name and a speed left over from the run; the expected text has "" and 0.0 because the task
    // is no longer running.
    failed.progress->set_current("inner.txt");
    failed.speed = 55.5;
    failed.wrong_password = true;
    failed.sources = {"/data/b.7z"};
    failed.error = AppError{"wrong_password", "wrong password"};
    EXPECT_EQ(serialize_task(task_snapshot(failed)),
              R"({"id":4,"kind":"test","name":"b.7z","status":"failed","done":10,"total":100,"files_done":0,)"
              R"("files_total":3,"speed":0.0,"eta":null,"current":"","wrong_password":true,)"
              R"("error":{"code":"wrong_password","detail":"wrong password"},"result":null,"dest":"/data",)"
              R"("partial":false,"trashed":false,"can_trash":false})");
}

// Starts from an entry that may be trashed and changes one thing per case, so each false result
// has a single cause.
TEST(TaskView, CanTrashOnlyAWholeExtractionWithSourcesNotYetTrashed) {
    struct Case {
        const char* name;
        void (*change)(TaskEntry&);
        bool expected;
    };
    // Lambdas without captures convert to the plain function pointer in Case. The std::get calls
    // rely on entry_of having stored an ExtractJob and would throw for another job type.
    const Case cases[] = {
        {"WholeExtraction", [](TaskEntry&) {}, true},
        {"Trashed", [](TaskEntry& e) { e.trashed = true; }, false},
        {"NoSources", [](TaskEntry& e) { e.sources.clear(); }, false},
        {"Chosen", [](TaskEntry& e) { std::get<ExtractJob>(e.job).indexes = std::vector<std::uint64_t>{1}; }, false},
        {"Test", [](TaskEntry& e) { std::get<ExtractJob>(e.job).test = true; }, false},
        {"Compress", [](TaskEntry& e) { e.job = CompressOptions{}; }, false},
        {"Failed", [](TaskEntry& e) { e.status = TaskStatus::Failed; }, false},
    };
    for (const auto& c : cases) {
        TaskEntry entry = entry_of(1, TaskStatus::Done, 0, 0);
        entry.sources = {"/a.zip"};
        c.change(entry);
        EXPECT_EQ(task_snapshot(entry).can_trash, c.expected) << c.name;
    }
    TaskEntry chosen = entry_of(1, TaskStatus::Done, 0, 0);
    // An empty list of indexes is still a choice: partial depends on whether the optional holds a
    // value, not on how many entries were chosen.
    std::get<ExtractJob>(chosen.job).indexes = std::vector<std::uint64_t>{};
    EXPECT_TRUE(task_snapshot(chosen).partial);
}

TEST(TaskView, TextsAreValidUtf8AndSpeedWithoutAValueIsNull) {
    Task view;
    // The byte FF can't occur in UTF-8. It has to come out as the replacement character U+FFFD,
    // the bytes EF BF BD, rather than make the serialization fail.
    view.name = "a\xFF.zip";
    // JSON has no notation for infinity, so the speed is expected as null.
    view.speed = std::numeric_limits<double>::infinity();
    const std::string text = serialize_task(view);
    EXPECT_NE(text.find("\"name\":\"a\xEF\xBF\xBD.zip\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"speed\":null"), std::string::npos) << text;
}

// Speeds are bytes per second between two samples, blended as 0.3 of the new one and 0.7 of the
// old. Each tick below depends on the sample that the ticks before it left behind.
TEST(ProgressTick, FirstSampleAsItIsThenSmoothed) {
    std::vector<TaskEntry> entries;
    entries.push_back(entry_of(1, TaskStatus::Running, 0, 100000));
    entries.push_back(entry_of(2, TaskStatus::Queued, 0, 100000));
    // Taken after both push_back calls, since growth of the vector would leave the reference
    // dangling.
    TaskEntry& e = entries[0];
    const Instant t0 = Clock::now();
    e.sample_at = t0;
    e.emitted_at = t0;

    // 1000 bytes in 0.5 s make 2000 per second, kept unblended because there is no earlier speed.
    e.progress->done = 1000;
    progress_tick(entries, t0 + 500ms);
    EXPECT_DOUBLE_EQ(e.speed, 2000.0);
    EXPECT_EQ(e.sample_done, 1000u);

    // Less than 0.4 s since the last sample: none taken.
    e.progress->done = 1200;
    progress_tick(entries, t0 + 800ms);
    EXPECT_DOUBLE_EQ(e.speed, 2000.0);

    // The skipped tick left the sample at 500 ms and 1000 bytes, so this one measures 500 bytes
    // over 0.5 s, which is 1000 per second. Blended: 300 + 1400 = 1700.
    e.progress->done = 1500;
    progress_tick(entries, t0 + 1000ms);
    EXPECT_DOUBLE_EQ(e.speed, 0.3 * 1000.0 + 0.7 * 2000.0);

    // A speed that became exactly 0 takes the next sample as it is.
    e.speed = 0.0;
    // 1000 bytes in 0.5 s again make 2000. Blending with the 0 would have given 600.
    e.progress->done = 2500;
    progress_tick(entries, t0 + 1500ms);
    EXPECT_DOUBLE_EQ(e.speed, 2000.0);

    // The queued task was passed to every tick and never got a speed.
    EXPECT_EQ(entries[1].speed, 0.0);
}

// A view is due when the status differs from the emitted one, or when a counter moved and 250 ms
// have passed since the last emission. The second entry is done and already emitted, so it must
// not turn up in any result.
TEST(ProgressTick, MovingCountersAtMostEvery250MsAndANewStatusAtOnce) {
    std::vector<TaskEntry> entries;
    entries.push_back(entry_of(1, TaskStatus::Running, 0, 100));
    entries.push_back(entry_of(2, TaskStatus::Done, 0, 100));
    TaskEntry& e = entries[0];
    const Instant t0 = Clock::now();
    e.sample_at = t0;
    e.emitted_at = t0;

    EXPECT_TRUE(progress_tick(entries, t0 + 300ms).empty());  // nothing moved
    e.progress->done = 10;
    EXPECT_TRUE(progress_tick(entries, t0 + 100ms).empty());
    EXPECT_TRUE(progress_tick(entries, t0 - 1s).empty());  // a clock that went backwards
    // Exactly 250 ms is enough. This emission moves emitted_at to t0 + 250 ms, from which the next
    // wait is counted.
    auto due = progress_tick(entries, t0 + 250ms);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].done, 10u);
    EXPECT_EQ(e.emitted_done, 10u);
    EXPECT_TRUE(progress_tick(entries, t0 + 600ms).empty());  // already sent

    // A finished file counts as movement even when the bytes stand still. At 400 ms only 150 ms
    // have passed since the last emission; at 500 ms the full 250 have. The empty tick at 600 ms
    // must therefore not have moved emitted_at.
    e.progress->files_done = 1;
    EXPECT_TRUE(progress_tick(entries, t0 + 400ms).empty());
    EXPECT_EQ(progress_tick(entries, t0 + 500ms).size(), 1u);

    // Only 1 ms after the last emission: a changed status doesn't wait for the interval.
    e.status = TaskStatus::Opening;  // emitted as running
    due = progress_tick(entries, t0 + 501ms);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].status, TaskStatus::Opening);
}

// The percentage is the sum of the done bytes over the sum of the totals, rounded down, for
// running and opening tasks. Queued and finished ones stay out.
TEST(ProgressTick, OverallPercentOfTheBusyTasks) {
    std::vector<TaskEntry> entries;
    EXPECT_EQ(overall_percent(entries), std::nullopt);
    entries.push_back(entry_of(1, TaskStatus::Running, 50, 100));
    entries.push_back(entry_of(2, TaskStatus::Opening, 0, 300));
    entries.push_back(entry_of(3, TaskStatus::Queued, 0, 5000));
    entries.push_back(entry_of(4, TaskStatus::Done, 5000, 5000));
    // (50 + 0) / (100 + 300) is 12.5 %, so 12.
    EXPECT_EQ(overall_percent(entries), 12u);
    // (100 + 0) / 400 makes 25. Without the cap, 900 / 400 would show 225 %.
    entries[0].progress->done = 900;  // past its total: counts as its total
    EXPECT_EQ(overall_percent(entries), 25u);

    std::vector<TaskEntry> zeros;
    zeros.push_back(entry_of(1, TaskStatus::Running, 0, 0));
    zeros.push_back(entry_of(2, TaskStatus::Opening, 0, 0));
    // Busy tasks of unknown size give 0, not nullopt and not a division by zero; nullopt is kept
    // for having nothing busy.
    EXPECT_EQ(overall_percent(zeros), 0u);
}

// Two tasks run under a live ticker: each moves its counters in four steps and waits until the
// ticker has sent each but the last. Every task's events must arrive in the order they were built (no
// progress view after the final one), and the indicator must be removed once nothing is busy.
TEST(ProgressTicker, EventsInBuildOrderAndIndicatorGoneWhenIdle) {
    test::TempDir dir;
    FakeShell shell;
    SettingsStore store(dir / "settings.json", Settings{});
    auto event_with = [&](std::uint64_t id, std::uint64_t done) {
        // Captures by value, because the predicate is used after event_with has returned.
        return [id, done](const FakeShell::Record& r) {
            for (const auto& e : r.events) {
                const auto v = e.value();
                if (v["id"] == id && v["status"] == "running" && v["done"] == done) return true;
            }
            return false;
        };
    };
    // Stands in for the real work and runs on a worker thread of each task. The entry is touched
    // only under the mutex; the shared counters are kept in a local pointer, so the steps below
    // need neither the lock nor the entry.
    auto body = [&](const std::shared_ptr<Tasks>& tasks, std::uint64_t id) {
        std::shared_ptr<JobProgress> progress;
        {
            std::scoped_lock lock(tasks->mutex);
            TaskEntry* entry = find_entry(*tasks, id);
            progress = entry->progress;
            progress->total = 100;
            entry->status = TaskStatus::Running;
            entry->sample_at = Clock::now();
            publish_task(*tasks, *entry);
        }
        for (std::uint64_t step = 1; step <= 4; ++step) {
            progress->done = 25 * step;
            // The predicate wants the exact byte count, so the counter must stay at 25, 50 or 75
            // until the ticker has sent it.
            progress->files_done = step;
            // The last step is not awaited: the ticker may be building a view of it just as
            // the task finishes, and that view must not arrive after the final one.
            if (step < 4) shell.wait_until(event_with(id, 25 * step));
        }
        TaskResult result;
        result.bytes = 100;
        finish_task(tasks, id, result);
    };
    auto tasks = std::make_shared<Tasks>(shell, store, body);
    {
        // Declared inside this block so that its destructor asks the ticker to stop and joins it
        // before the events are checked.
        std::jthread ticker([&](std::stop_token stop) { progress_ticker(tasks, stop); });
        ExtractJob a;
        a.path = dir / "a.zip";
        ExtractJob b;
        b.path = dir / "b.zip";
        add_task(tasks, a, false);
        add_task(tasks, b, false);
        tasks->wait_for_workers();
        // The workers may end before the ticker has noticed that nothing is busy, so wait for an
        // empty value as the latest indicator state. Leaving the block earlier could stop the
        // ticker before it removes the indicator.
        shell.wait_until([](const FakeShell::Record& r) { return !r.progress.empty() && !r.progress.back(); });
    }

    for (std::uint64_t id : {1, 2}) {
        std::vector<std::string> statuses;
        std::uint64_t last_done = 0;
        for (const auto& event : shell.events_named("task_update")) {
            const auto v = event.value();
            if (v["id"] != id) continue;
            // Repeated running views are folded into one, as their number depends on timing. A
            // running view sent after the final one would show up as a fifth status.
            if (statuses.empty() || statuses.back() != v["status"]) statuses.push_back(v["status"]);
            EXPECT_GE(v["done"].get<std::uint64_t>(), last_done) << event.json;
            last_done = v["done"];
        }
        EXPECT_EQ(statuses, (std::vector<std::string>{"queued", "opening", "running", "done"})) << id;
    }
    const auto progress = shell.record().progress;
    // The indicator must have been shown at some time, or its absence at the end would prove
    // nothing.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](const auto& p) { return p.has_value(); }));
    EXPECT_FALSE(progress.back().has_value());
    EXPECT_EQ(tasks->last_percent.load(), 0u);
}

}  // namespace
}  // namespace ravelbox::app
