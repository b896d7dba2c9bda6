// The task worker over the real engine: destinations, the events of a run, passwords from the
// job, the memory and the user, and cancels at each waiting point.
#include <gtest/gtest.h>

#include "support/tree_snapshot.h"
#include "support/worker_harness.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// data/… packed with GNU tar and zstd.
fs::path make_tar_zst(const TempDir& dir, const fs::path& data) {
    const fs::path archive = dir / "data.tar.zst";
    run_ok("tar -C " + quoted(data.parent_path()) + " -cf - data | zstd -q -o " + quoted(archive));
    return archive;
}

// data/… in a 7z with encrypted names and contents.
fs::path make_encrypted_7z(const TempDir& dir, const fs::path& data, const std::string& password) {
    const fs::path archive = dir / "secret.7z";
    run_ok("7zz a -bd -p" + shell_quote(password) + " -mhe=on " + quoted(archive) + " data >/dev/null", data.parent_path());
    return archive;
}

TEST(Worker, ExtractionSendsEachStepAndWritesTheInputTree) {
    WorkerHarness h;
    const fs::path data = make_input_tree(h.dir / "in");
    const fs::path archive = make_tar_zst(h.dir, data);
    const fs::path out = h.dir / "out";
    fs::create_directories(out);

    const auto id = h.add(extract_job(archive, out));
    const auto end = h.wait_end(id);
    EXPECT_EQ(h.statuses(id), (std::vector<std::string>{"queued", "opening", "opening", "running", "done"}));
    const auto views = h.views(id);
    EXPECT_EQ(views[2]["dest"], out.string());
    EXPECT_EQ(h.sources(id), std::vector<fs::path>{archive});
    EXPECT_EQ(end["result"]["files"], 2);
    EXPECT_EQ(end["result"]["failed"], 0);
    EXPECT_EQ(end["result"]["bytes_out"], 0);
    expect_same_tree(out / "data", data, SnapshotOptions{.folder_times = false});
}

TEST(Worker, ATestChecksEverythingAndWritesNothing) {
    WorkerHarness h;
    const fs::path data = make_input_tree(h.dir / "in");
    const fs::path archive = make_tar_zst(h.dir, data);
    auto before = snapshot(h.dir.path(), SnapshotOptions{.folder_times = false});

    ExtractJob job = extract_job(archive);
    job.test = true;
    const auto end = h.wait_end(h.add(std::move(job)));
    EXPECT_EQ(end["status"], "done");
    EXPECT_EQ(end["dest"], h.dir.path().string());
    EXPECT_EQ(end["result"]["files"], 2);
    EXPECT_EQ(snapshot(h.dir.path(), SnapshotOptions{.folder_times = false}), before);
}

// Where a job writes, settled before the archive is opened: the view shows it even when the
// archive then fails to open (here it does not exist).
TEST(Worker, DestinationTable) {
    struct Case {
        const char* what;
        DestMode mode;
        std::string dest_dir;
        std::optional<std::string> job_dest;
        bool ask_dest;
        bool test;
        std::optional<std::string> picked;  // the picker's answer; none: must not be asked
        std::string want;                   // "{dir}" stands for the archive's folder
    };
    const std::vector<Case> cases = {
        {"a test uses the archive's folder", DestMode::Ask, "", "/job", true, true, std::nullopt, "{dir}"},
        {"the job's destination", DestMode::Ask, "", "/job", false, false, std::nullopt, "/job"},
        {"a retry that asks asks over the job's destination", DestMode::Same, "", "/job", true, false, "/picked", "/picked"},
        {"dest_mode ask", DestMode::Ask, "/fixed", std::nullopt, false, false, "/picked", "/picked"},
        {"dest_mode fixed", DestMode::Fixed, "/fixed", std::nullopt, false, false, std::nullopt, "/fixed"},
        {"fixed without a folder is the archive's folder", DestMode::Fixed, "", std::nullopt, false, false, std::nullopt, "{dir}"},
        {"dest_mode same", DestMode::Same, "/fixed", std::nullopt, false, false, std::nullopt, "{dir}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s = quiet_settings();
        s.dest_mode = c.mode;
        s.dest_dir = c.dest_dir;
        WorkerHarness h(s);
        if (c.picked) h.shell.script([&](FakeShell::Script& sc) { sc.picked.push_back(fs::path(*c.picked)); });
        ExtractJob job = extract_job(h.dir / "missing.zip");
        if (c.job_dest) job.dest = fs::path(*c.job_dest);
        job.ask_dest = c.ask_dest;
        job.test = c.test;
        const auto end = h.wait_end(h.add(std::move(job)));
        EXPECT_EQ(end["status"], "failed");
        std::string want = c.want == "{dir}" ? h.dir.path().string() : c.want;
        EXPECT_EQ(end["dest"], want);
        EXPECT_EQ(h.shell.record().pick_titles.size(), c.picked ? 1U : 0U);
    }
}

TEST(Worker, ABareFileNameExtractsIntoTheCurrentFolder) {
    WorkerHarness h;
    const auto end = h.wait_end(h.add(extract_job("no-such-archive-here.zip")));
    EXPECT_EQ(end["dest"], ".");
}

TEST(Worker, ADismissedPickerCancelsAndATitleFollowsTheLanguage) {
    Settings s = quiet_settings();
    s.dest_mode = DestMode::Ask;
    WorkerHarness h(s);
    const fs::path data = make_input_tree(h.dir / "in");
    const fs::path archive = make_tar_zst(h.dir, data);
    const auto end = h.wait_end(h.add(extract_job(archive)));
    EXPECT_EQ(end["status"], "cancelled");
    EXPECT_TRUE(end["error"].is_null());
    EXPECT_EQ(h.shell.record().pick_titles, std::vector<std::string>{"Choose where to extract"});
    EXPECT_FALSE(fs::exists(h.dir / "data"));

    EXPECT_EQ(destination_title(Language::Auto, std::string("ZH-tw")), "选择解压位置");
    EXPECT_EQ(destination_title(Language::Auto, std::nullopt), "Choose where to extract");
    EXPECT_EQ(destination_title(Language::Zh, std::string("en-US")), "选择解压位置");
    EXPECT_EQ(destination_title(Language::En, std::string("zh-CN")), "Choose where to extract");
}

// A shell whose folder picker cannot be shown.
class BrokenPickerShell final : public Shell {
public:
    explicit BrokenPickerShell(FakeShell& inner) : inner_(inner) {}
    void emit(std::string_view e, std::string j) override { inner_.emit(e, std::move(j)); }
    bool has_main_window() override { return inner_.has_main_window(); }
    void present_main_window() override { inner_.present_main_window(); }
    void exit(int code) override { inner_.exit(code); }
    std::optional<fs::path> pick_folder(const std::string&, const std::optional<fs::path>&) override {
        throw std::runtime_error("boom");
    }
    std::vector<fs::path> open_dialog(OpenKind k, const std::optional<fs::path>& s) override { return inner_.open_dialog(k, s); }
    void run_on_main(std::function<void()> work) override { inner_.run_on_main(std::move(work)); }
    std::vector<TrashFailure> trash(const std::vector<fs::path>& p) override { return inner_.trash(p); }
    tl::expected<void, std::string> reveal(const fs::path& p) override { return inner_.reveal(p); }
    void set_progress(std::optional<std::uint64_t> p) override { inner_.set_progress(p); }
    std::optional<std::string> preferred_language() override { return inner_.preferred_language(); }
    tl::expected<fs::path, std::string> config_folder() override { return inner_.config_folder(); }
    tl::expected<fs::path, std::string> log_folder() override { return inner_.log_folder(); }

private:
    FakeShell& inner_;
};

TEST(Worker, APickerThatThrowsFailsTheTaskAndFreesItsSlot) {
    TempDir dir;
    FakeShell fake;
    BrokenPickerShell shell(fake);
    Settings s = quiet_settings();
    s.dest_mode = DestMode::Ask;
    SettingsStore store(dir / "settings.json", s);
    auto tasks = std::make_shared<Tasks>(shell, store, run_task);
    const auto a = add_task(tasks, extract_job(dir / "a.zip"), false);
    const auto b = add_task(tasks, extract_job(dir / "b.zip"), false);
    const auto c = add_task(tasks, extract_job(dir / "c.zip"), false);
    fake.wait_until([&](const FakeShell::Record& r) {
        std::size_t ended = 0;
        for (const auto& e : r.events) {
            if (e.name == "task_update" && e.value()["status"] == "failed") ++ended;
        }
        return ended == 3;
    });
    tasks->wait_for_workers();
    std::scoped_lock lock(tasks->mutex);
    for (auto id : {a, b, c}) {
        const TaskEntry* entry = find_entry(*tasks, id);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->status, TaskStatus::Failed);
        EXPECT_EQ(entry->error, (AppError{"other", "stopped unexpectedly: boom"}));
    }
}

class Passwords : public ::testing::Test {
protected:
    void SetUp() override {
        data = make_input_tree(h.dir / "in");
        archive = make_encrypted_7z(h.dir, data, "right");
        fs::create_directories(out);
    }
    ExtractJob job(std::optional<std::string> password = std::nullopt) {
        ExtractJob j = extract_job(archive, out);
        if (password) j.password = Password(*password);
        return j;
    }
    std::vector<std::string> remembered() {
        std::vector<std::string> out_list;
        for (const auto& p : remembered_passwords(*h.tasks)) out_list.emplace_back(p.view());
        return out_list;
    }

    WorkerHarness h;
    fs::path data;
    fs::path archive;
    fs::path out = h.dir / "out";
};

TEST_F(Passwords, TheJobsWrongPasswordAsksWithoutWrongThenTheUsersWrongAnswerIsWrong) {
    const auto id = h.add(job("nope"));
    h.wait_prompt(id, 1);
    EXPECT_EQ(h.last_view(id)["wrong_password"], false);
    h.answer(id, "still wrong");
    h.wait_prompt(id, 2);
    EXPECT_EQ(h.last_view(id)["wrong_password"], true);
    h.answer(id, "right");
    const auto end = h.wait_end(id);
    EXPECT_EQ(end["status"], "done");
    EXPECT_EQ(h.statuses(id), (std::vector<std::string>{"queued", "opening", "opening", "need_password", "opening",
                                                         "need_password", "opening", "running", "done"}));
    EXPECT_EQ(remembered(), std::vector<std::string>{"right"});
    expect_same_tree(out / "data", data, SnapshotOptions{.folder_times = false});
}

TEST_F(Passwords, NoPasswordAsksWithoutWrong) {
    const auto id = h.add(job());
    h.wait_prompt(id, 1);
    EXPECT_EQ(h.last_view(id)["wrong_password"], false);
    h.answer(id, std::nullopt);
    EXPECT_EQ(h.wait_end(id)["status"], "cancelled");
}

TEST_F(Passwords, TheOldestOfThreeRememberedOpensItWithoutAPromptAndBecomesNewest) {
    for (const char* p : {"right", "two", "three"}) remember_password(*h.tasks, Password(p));
    const auto id = h.add(job());
    EXPECT_EQ(h.wait_end(id)["status"], "done");
    EXPECT_EQ(h.prompts(id), 0U);
    EXPECT_EQ(remembered(), (std::vector<std::string>{"right", "three", "two"}));
}

TEST_F(Passwords, ACancelWhileWaitingEndsCancelledAfterOneOpening) {
    const auto id = h.add(job());
    h.wait_prompt(id, 1);
    cancel_task(*h.tasks, id);
    const auto end = h.wait_end(id);
    EXPECT_EQ(end["status"], "cancelled");
    EXPECT_EQ(h.statuses(id), (std::vector<std::string>{"queued", "opening", "opening", "need_password", "opening", "cancelled"}));
    EXPECT_TRUE(fs::is_empty(out));
}

// The picker is open when the cancel comes; the archive needs a password, but the task must end
// without asking for it.
class CancellingPicker final : public Shell {
public:
    CancellingPicker(FakeShell& inner, std::shared_ptr<Tasks>* tasks) : inner_(inner), tasks_(tasks) {}
    void emit(std::string_view e, std::string j) override { inner_.emit(e, std::move(j)); }
    bool has_main_window() override { return true; }
    void present_main_window() override {}
    void exit(int code) override { inner_.exit(code); }
    std::optional<fs::path> pick_folder(const std::string&, const std::optional<fs::path>& start) override {
        std::vector<std::uint64_t> ids;
        {
            std::scoped_lock lock((*tasks_)->mutex);
            for (const auto& e : (*tasks_)->entries) ids.push_back(e.id);
        }
        for (auto id : ids) cancel_task(**tasks_, id);
        return start;
    }
    std::vector<fs::path> open_dialog(OpenKind k, const std::optional<fs::path>& s) override { return inner_.open_dialog(k, s); }
    void run_on_main(std::function<void()> work) override { inner_.run_on_main(std::move(work)); }
    std::vector<TrashFailure> trash(const std::vector<fs::path>& p) override { return inner_.trash(p); }
    tl::expected<void, std::string> reveal(const fs::path& p) override { return inner_.reveal(p); }
    void set_progress(std::optional<std::uint64_t>) override {}
    std::optional<std::string> preferred_language() override { return std::nullopt; }
    tl::expected<fs::path, std::string> config_folder() override { return inner_.config_folder(); }
    tl::expected<fs::path, std::string> log_folder() override { return inner_.log_folder(); }

private:
    FakeShell& inner_;
    std::shared_ptr<Tasks>* tasks_;
};

TEST(Worker, ACancelDuringThePickerNeverAsksForAPassword) {
    TempDir dir;
    const fs::path data = make_input_tree(dir / "in");
    const fs::path archive = make_encrypted_7z(dir, data, "right");
    FakeShell fake;
    std::shared_ptr<Tasks> tasks;
    CancellingPicker shell(fake, &tasks);
    Settings s = quiet_settings();
    s.dest_mode = DestMode::Ask;
    SettingsStore store(dir / "settings.json", s);
    tasks = std::make_shared<Tasks>(shell, store, run_task);
    const auto id = add_task(tasks, extract_job(archive), false);
    fake.wait_until([&](const FakeShell::Record& r) {
        return std::any_of(r.events.begin(), r.events.end(), [&](const FakeShell::Event& e) {
            return e.name == "task_update" && e.value()["status"] == "cancelled";
        });
    });
    tasks->wait_for_workers();
    for (const auto& e : fake.events_named("task_update")) {
        EXPECT_NE(e.value()["status"], "need_password");
        EXPECT_EQ(e.value()["id"], id);
    }
}

TEST(Worker, ACompressionIsNamedAsWrittenAndCountsItsBytes) {
    WorkerHarness h;
    const fs::path data = make_input_tree(h.dir / "in");
    write_file(h.dir / "Backup.tar.zst", "taken");
    CompressOptions options;
    options.inputs = {data};
    options.dest_dir = h.dir.path();
    options.name = "Backup";
    options.target = CompressTarget::TarZst;
    const auto id = h.add(options);
    const auto end = h.wait_end(id);
    EXPECT_EQ(h.statuses(id), (std::vector<std::string>{"queued", "opening", "running", "done"}));
    EXPECT_EQ(end["name"], "Backup 2.tar.zst");
    EXPECT_EQ(end["result"]["failed"], 0);
    EXPECT_EQ(end["result"]["bytes_out"], fs::file_size(h.dir / "Backup 2.tar.zst"));
    fs::create_directories(h.dir / "check");
    run_ok("zstd -dc " + quoted(h.dir / "Backup 2.tar.zst") + " | tar -C " + quoted(h.dir / "check") + " -xf -");
    expect_same_tree(h.dir / "check" / "data", data, SnapshotOptions{.folder_times = false});
}

}  // namespace
}  // namespace ravelbox::test
