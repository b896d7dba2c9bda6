// What happens after a task ends: the Trash, the file manager, the automatic quit and the log.
#include <fstream>

#include <gtest/gtest.h>

#include "logging.h"
#include "support/worker_harness.h"
#include "tasks/quit_when_done.h"
#include "tasks/trash.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

fs::path make_tar_zst(const fs::path& folder, const fs::path& data, const std::string& name = "data.tar.zst") {
    const fs::path archive = folder / name;
    run_ok("tar -C " + quoted(data.parent_path()) + " -cf - data | zstd -q -o " + quoted(archive));
    return archive;
}

Settings with_trash() {
    Settings s = quiet_settings();
    s.trash_after = true;
    return s;
}

TEST(Trash, ACleanExtractionOfAVolumeSetSendsEveryVolumeInOneRequest) {
    WorkerHarness h(with_trash());
    const fs::path data = make_input_tree(h.dir / "in");
    fs::create_directories(h.dir / "set");
    run_ok("7zz a -bd -mx=0 -v64k " + quoted(h.dir / "set" / "vol.7z") + " data >/dev/null", data.parent_path());
    std::vector<fs::path> volumes;
    for (const auto& e : fs::directory_iterator(h.dir / "set")) volumes.push_back(e.path());
    std::sort(volumes.begin(), volumes.end());
    ASSERT_GE(volumes.size(), 3U);

    const fs::path out = h.dir / "out";
    fs::create_directories(out);
    // Opened by a later volume: the set is still sent whole, from its first volume.
    const auto end = h.wait_end(h.add(extract_job(volumes[1], out)));
    EXPECT_EQ(end["status"], "done");
    EXPECT_EQ(end["trashed"], true);
    EXPECT_EQ(end["can_trash"], false);
    EXPECT_EQ(h.shell.record().trashed, std::vector<std::vector<fs::path>>{volumes});
}

TEST(Trash, OnlyACleanWholeExtractionGoesToTheTrash) {
    struct Case {
        const char* what;
        std::function<ExtractJob(WorkerHarness&, const fs::path& archive, const fs::path& out)> job;
        Settings settings = with_trash();
    };
    Settings skip = with_trash();
    skip.conflict = ConflictPolicy::Skip;
    skip.folder_mode = FolderMode::Never;
    const std::vector<Case> cases = {
        {"a test", [](WorkerHarness&, const fs::path& a, const fs::path&) { auto j = extract_job(a); j.test = true; return j; }},
        {"a selection of entries",
         [](WorkerHarness&, const fs::path& a, const fs::path& o) { auto j = extract_job(a, o); j.indexes = std::vector<std::uint64_t>{0}; return j; }},
        {"an entry skipped for a file already there",
         [](WorkerHarness&, const fs::path& a, const fs::path& o) { write_file(o / "data" / "a.txt", "mine"); return extract_job(a, o); },
         skip},
        {"an unsafe entry dropped",
         [](WorkerHarness& h, const fs::path&, const fs::path& o) {
             const fs::path evil = h.dir / "evil.tar";
             write_file(h.dir / "payload", "x");
             run_ok(python() + " -c " +
                    shell_quote("import tarfile,sys\nt=tarfile.open(sys.argv[1],'w')\nt.add(sys.argv[2],'ok.txt')\n"
                                "t.add(sys.argv[2],'../escaped.txt')\nt.close()") +
                    " " + quoted(evil) + " " + quoted(h.dir / "payload"));
             return extract_job(evil, o);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WorkerHarness h(c.settings);
        const fs::path data = make_input_tree(h.dir / "in");
        const fs::path archive = make_tar_zst(h.dir.path(), data);
        const fs::path out = h.dir / "out";
        fs::create_directories(out / "data");
        const auto end = h.wait_end(h.add(c.job(h, archive, out)));
        EXPECT_EQ(end["status"], "done");
        EXPECT_EQ(end["trashed"], false);
        EXPECT_TRUE(h.shell.record().trashed.empty());
        EXPECT_FALSE(fs::exists(h.dir / "escaped.txt"));
    }
}

TEST(Trash, AFailedTrashSendsANoticeAndOffersTheTrashAgain) {
    WorkerHarness h(with_trash());
    h.shell.script([](FakeShell::Script& s) { s.trash_failure = "no Trash on this volume"; });
    const fs::path data = make_input_tree(h.dir / "in");
    const fs::path archive = make_tar_zst(h.dir.path(), data);
    fs::create_directories(h.dir / "out");
    const auto id = h.add(extract_job(archive, h.dir / "out"));
    h.wait_end(id);
    const auto notices = h.shell.events_named("notice");
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].value(),
              (nlohmann::json{{"code", "trash_failed"}, {"detail", "data.tar.zst: no Trash on this volume"}}));
    EXPECT_EQ(h.shell.record().trashed.size(), 1U);
    {
        std::scoped_lock lock(h.tasks->mutex);
        const TaskEntry* entry = find_entry(*h.tasks, id);
        EXPECT_FALSE(entry->trashed);
        EXPECT_TRUE(task_snapshot(*entry).can_trash);
    }
    // The page's own request may try again, and this time the Trash takes it.
    h.shell.script([](FakeShell::Script& s) { s.trash_failure.reset(); });
    trash_task(*h.tasks, id);
    EXPECT_EQ(h.last_view(id)["trashed"], true);
    trash_task(*h.tasks, id);
    EXPECT_EQ(h.shell.record().trashed.size(), 2U);
}

TEST(Trash, ARefusedVolumeLeavesTheRestMovedAndARetryFinishesTheSet) {
    enum class Then { TrashTakesIt, UserDeletesIt };
    for (const Then then : {Then::TrashTakesIt, Then::UserDeletesIt}) {
        SCOPED_TRACE(then == Then::TrashTakesIt ? "the Trash takes it" : "the user deletes it");
        WorkerHarness h(with_trash());
        const fs::path data = make_input_tree(h.dir / "in");
        fs::create_directories(h.dir / "set");
        fs::create_directories(h.dir / "Trash");
        run_ok("7zz a -bd -mx=0 -v64k " + quoted(h.dir / "set" / "vol.7z") + " data >/dev/null", data.parent_path());
        std::vector<fs::path> volumes;
        for (const auto& e : fs::directory_iterator(h.dir / "set")) volumes.push_back(e.path());
        std::sort(volumes.begin(), volumes.end());
        ASSERT_GE(volumes.size(), 3U);
        const fs::path refused = volumes[1];
        h.shell.script([&](FakeShell::Script& s) {
            s.trash_into = h.dir / "Trash";
            s.trash_refused[refused] = "Permission denied";
        });
        fs::create_directories(h.dir / "out");
        const auto id = h.add(extract_job(volumes[0], h.dir / "out"));
        h.wait_end(id);

        // Every other volume went; the one refused is named, and the task offers the Trash again.
        for (const auto& v : volumes) EXPECT_EQ(fs::exists(v), v == refused) << v;
        auto notices = h.shell.events_named("notice");
        ASSERT_EQ(notices.size(), 1U);
        EXPECT_EQ(notices[0].value(),
                  (nlohmann::json{{"code", "trash_failed"}, {"detail", "vol.7z.002: Permission denied"}}));
        EXPECT_EQ(h.last_view(id)["trashed"], false);
        EXPECT_EQ(h.last_view(id)["can_trash"], true);

        h.shell.script([](FakeShell::Script& s) { s.trash_refused.clear(); });
        if (then == Then::UserDeletesIt) fs::remove(refused);
        trash_task(*h.tasks, id);
        // Only what is still there is asked for; a volume already gone is no failure.
        const auto requests = h.shell.record().trashed;
        ASSERT_EQ(requests.size(), then == Then::TrashTakesIt ? 2U : 1U);
        if (then == Then::TrashTakesIt) {
            EXPECT_EQ(requests[1], std::vector<fs::path>{refused});
        }
        EXPECT_FALSE(fs::exists(refused));
        EXPECT_EQ(h.last_view(id)["trashed"], true);
        EXPECT_EQ(h.last_view(id)["can_trash"], false);
        EXPECT_EQ(h.shell.events_named("notice").size(), 1U);
    }
}

TEST(Trash, AnArchiveGoneBeforeAnyRequestIsStillAskedForAndReported) {
    WorkerHarness h(quiet_settings());
    const fs::path data = make_input_tree(h.dir / "in");
    const fs::path archive = make_tar_zst(h.dir.path(), data);
    fs::create_directories(h.dir / "out");
    const auto id = h.add(extract_job(archive, h.dir / "out"));
    h.wait_end(id);
    fs::remove(archive);
    h.shell.script([](FakeShell::Script& s) { s.trash_into = "/nonexistent"; });
    trash_task(*h.tasks, id);
    EXPECT_EQ(h.shell.record().trashed, std::vector<std::vector<fs::path>>{{archive}});
    const auto notices = h.shell.events_named("notice");
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].value()["code"], "trash_failed");
    EXPECT_EQ(h.last_view(id)["trashed"], false);
}

TEST(Trash, AClaimedArchiveIsNotClaimedTwice) {
    TaskEntry entry;
    entry.job = extract_job("/a/x.zip");
    entry.status = TaskStatus::Done;
    entry.sources = {"/a/x.zip"};
    ASSERT_TRUE(claim_trash(entry).has_value());
    EXPECT_FALSE(task_snapshot(entry).can_trash);
    EXPECT_FALSE(claim_trash(entry).has_value());
}

Settings with_reveal() {
    Settings s = quiet_settings();
    s.reveal_after = true;
    return s;
}

// One task waits for a password while another ends: nothing is shown until the last one ends.
struct TwoTasks {
    explicit TwoTasks(WorkerHarness& h, bool from_file_manager = false) {
        const fs::path data = make_input_tree(h.dir / "in");
        const fs::path plain = make_tar_zst(h.dir.path(), data);
        run_ok("7zz a -bd -psecret " + quoted(h.dir / "locked.7z") + " data >/dev/null", data.parent_path());
        fs::create_directories(h.dir / "out1");
        fs::create_directories(h.dir / "out2");
        waiting = h.add(extract_job(h.dir / "locked.7z", h.dir / "out1"), from_file_manager);
        h.wait_prompt(waiting, 1);
        ended = h.add(extract_job(plain, h.dir / "out2"), from_file_manager);
        h.wait_status(ended, {"done"});
    }
    std::uint64_t waiting = 0;
    std::uint64_t ended = 0;
};

TEST(Reveal, OnlyTheLastTaskToEndRevealsAndOnlyOnce) {
    WorkerHarness h(with_reveal());
    TwoTasks two(h);
    EXPECT_TRUE(h.shell.record().revealed.empty());
    h.answer(two.waiting, "secret");
    h.wait_end(two.waiting);
    EXPECT_EQ(h.shell.record().revealed, std::vector<fs::path>{fs::canonical(h.dir / "out1" / "data")});
}

TEST(Reveal, AnOutputDeletedBeforeItsRevealSendsANotice) {
    WorkerHarness h(with_reveal());
    TwoTasks two(h);
    fs::remove_all(h.dir / "out2" / "data");
    cancel_task(*h.tasks, two.waiting);
    h.wait_end(two.waiting);
    EXPECT_TRUE(h.shell.record().revealed.empty());
    const auto notices = h.shell.events_named("notice");
    ASSERT_EQ(notices.size(), 1U);
    EXPECT_EQ(notices[0].value()["code"], "reveal_failed");
}

TEST(Reveal, ATestRevealsNothing) {
    WorkerHarness h(with_reveal());
    const fs::path archive = make_tar_zst(h.dir.path(), make_input_tree(h.dir / "in"));
    ExtractJob job = extract_job(archive);
    job.test = true;
    h.wait_end(h.add(std::move(job)));
    EXPECT_TRUE(h.shell.record().revealed.empty());
}

Settings with_quit() {
    Settings s = quiet_settings();
    s.quit_after = true;
    return s;
}

TEST(Quit, TasksFromTheFileManagerAllDoneExitWithZero) {
    WorkerHarness h(with_quit());
    TwoTasks two(h, true);
    // One of the two still waits: no quit yet.
    EXPECT_TRUE(h.shell.record().exits.empty());
    h.answer(two.waiting, "secret");
    h.shell.wait_until([](const FakeShell::Record& r) { return !r.exits.empty(); });
    EXPECT_EQ(h.shell.record().exits, std::vector<int>{0});
    EXPECT_TRUE(all_done_for_quit(*h.tasks));
}

TEST(Quit, NoExitOnceInteractedOrForADropOrAFailure) {
    struct Case {
        const char* what;
        bool interacted;
        bool from_file_manager;
        bool broken;
    };
    for (const Case c : {Case{"the user touched the page", true, true, false},
                         Case{"a dropped archive", false, false, false},
                         Case{"a failed task", false, true, true}}) {
        SCOPED_TRACE(c.what);
        WorkerHarness h(with_quit());
        h.ui->interacted = c.interacted;
        const fs::path archive = make_tar_zst(h.dir.path(), make_input_tree(h.dir / "in"));
        if (c.broken) write_file(archive, "not an archive at all");
        fs::create_directories(h.dir / "out");
        h.wait_end(h.add(extract_job(archive, h.dir / "out"), c.from_file_manager));
        EXPECT_FALSE(all_done_for_quit(*h.tasks));
        EXPECT_TRUE(h.shell.record().exits.empty());
    }
}

TEST(Quit, TheQuitThreadChecksAgain) {
    WorkerHarness h(with_quit());
    EXPECT_FALSE(all_done_for_quit(*h.tasks));  // no task at all
    const auto id = h.add(extract_job(h.dir / "missing.zip"), true);
    h.wait_end(id);
    {
        std::scoped_lock lock(h.tasks->mutex);
        find_entry(*h.tasks, id)->status = TaskStatus::Done;
    }
    EXPECT_TRUE(all_done_for_quit(*h.tasks));
    h.ui->interacted = true;
    quit_when_done(h.tasks);
    EXPECT_TRUE(h.shell.record().exits.empty());
    h.ui->interacted = false;
    quit_when_done(h.tasks);
    EXPECT_EQ(h.shell.record().exits, std::vector<int>{0});
}

TEST(FailureLog, ATextFileFailsAsNotAnArchiveWithOneWarning) {
    TempDir logs;
    init_logging(logs.path());
    WorkerHarness h;
    write_file(h.dir / "notes.txt", "just some words\n");
    const auto id = h.add(extract_job(h.dir / "notes.txt", h.dir.path()));
    const auto end = h.wait_end(id);
    EXPECT_EQ(end["status"], "failed");
    EXPECT_EQ(end["error"]["code"], "not_archive");
    app_logger(kTasksLog)->flush();
    std::ifstream in(logs / "Ravelbox.log");
    std::vector<std::string> warnings;
    for (std::string line; std::getline(in, line);) {
        if (line.find("[WARN]") != std::string::npos) warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings[0].ends_with("[ravelbox::tasks][WARN] task " + std::to_string(id) +
                                      " failed: not_archive (not a supported archive)"))
        << warnings[0];
}

}  // namespace
}  // namespace ravelbox::test
