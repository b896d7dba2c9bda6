// The in-place commands and the pool commands that need no archive, over a FakeShell.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/json_text.h"
#include "support/command_harness.h"
#include "tasks/trash.h"

namespace ravelbox::test {
namespace {

using nlohmann::json;

TEST(SetSettings, NormalisesSavesAndAnswersTheStoredRecord) {
    struct Row {
        std::string value;
        std::string dest_mode;
        std::string dest_dir;
    };
    const std::vector<Row> rows = {
        {R"({"dest_mode":"fixed","dest_dir":" \u3000 "})", "same", ""},
        {R"({"dest_mode":"fixed","dest_dir":"  /srv/out\u00a0"})", "fixed", "/srv/out"},
        {R"({"dest_mode":"ask","dest_dir":""})", "ask", ""},
        {R"(["en","dark","extract","fixed",""])", "same", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        CommandHarness h;
        auto answer = h.call("set_settings", R"({"value":)" + row.value + "}");
        ASSERT_TRUE(answer && answer->first) << answer->second;
        const auto stored = json::parse(answer->second);
        EXPECT_EQ(stored["dest_mode"], row.dest_mode);
        EXPECT_EQ(stored["dest_dir"], row.dest_dir);
        EXPECT_EQ(answer->second, serialize_settings(get_settings(h.store)));
        EXPECT_EQ(json::parse(read_file(h.dir / "settings.json")), stored);
    }
}

TEST(SetSettings, AFailedSaveIsAnIoRejectionAndKeepsTheOldRecord) {
    CommandHarness h;
    write_file(h.dir / "file", "x");
    SettingsStore unwritable(h.dir / "file" / "settings.json", Settings{});
    CommandContext ctx{h.shell, h.tasks, unwritable, h.pool, {}};
    auto reply = std::make_shared<TestReply>();
    ASSERT_TRUE(invoke_handler_text(ctx, "set_settings", R"({"value":{"theme":"dark"}})", reply));
    auto [ok, text] = reply->wait();
    EXPECT_FALSE(ok);
    EXPECT_EQ(json::parse(text)["code"], "io") << text;
    EXPECT_EQ(get_settings(unwritable), Settings{});
}

std::string request(const std::string& fields) {
    return R"({"request":{"inputs":["/in/a"],"dest_dir":"/out","name":"n","target":"7z","level":"best",)"
           R"("encrypt_names":true,"skip_junk":false)" + fields + "}}";
}

TEST(CompressStart, ChecksInOrderAndBuildsTheOptions) {
    struct Row {
        std::string body;
        std::optional<AppError> error;
        std::optional<std::uint64_t> split;
        std::optional<std::string> name;
        std::optional<std::string> zip_method;
        bool password = false;
    };
    const std::vector<Row> rows = {
        {request(R"(,"split_mb":0)"), {}, {}, "n", {}, false},
        {request(R"(,"split_mb":1)"), {}, 1048576, "n", {}, false},
        {request(R"(,"split_mb":17592186044415)"), {}, 17592186044415ull << 20, "n", {}, false},
        {request(R"(,"split_mb":17592186044416)"), AppError{"unsupported", "volume size too large"}, {}, {}, {}, false},
        {request(R"(,"name":"  x  ","zip_method":" ","password":"")"), {}, {}, "x", {}, false},
        {request(R"(,"name":" \t","zip_method":" deflate ","password":" ")"), {}, {}, {}, " deflate ", true},
        {R"({"request":{"inputs":[],"dest_dir":" ","name":"","target":"zip","level":"fast","encrypt_names":false,"skip_junk":false}})",
         AppError{"unsupported", "nothing to compress"}, {}, {}, {}, false},
        {R"({"request":{"inputs":["/a"],"dest_dir":" \u3000","name":"","target":"zip","level":"fast","encrypt_names":false,"skip_junk":false}})",
         AppError{"not_found", "no destination folder"}, {}, {}, {}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        CommandHarness h;
        auto answer = h.call("compress_start", row.body);
        ASSERT_TRUE(answer);
        if (row.error) {
            EXPECT_FALSE(answer->first);
            EXPECT_EQ(json::parse(answer->second), json::parse(compact_json(error_to_json(*row.error))));
            EXPECT_TRUE(h.tasks->entries.empty());
            EXPECT_FALSE(std::filesystem::exists(h.dir / "settings.json"));
            continue;
        }
        ASSERT_TRUE(answer->first) << answer->second;
        const auto id = std::stoull(answer->second);
        std::scoped_lock lock(h.tasks->mutex);
        const TaskEntry* entry = find_entry(*h.tasks, id);
        ASSERT_NE(entry, nullptr);
        const auto& options = std::get<CompressOptions>(entry->job);
        EXPECT_EQ(options.split, row.split);
        EXPECT_EQ(options.name, row.name);
        EXPECT_EQ(options.zip_method, row.zip_method);
        EXPECT_EQ(options.password.has_value(), row.password);
        EXPECT_EQ(options.inputs, std::vector<std::filesystem::path>{"/in/a"});
        EXPECT_TRUE(options.encrypt_names);
        EXPECT_EQ(options.target, CompressTarget::SevenZ);
        const Settings saved = get_settings(h.store);
        EXPECT_EQ(saved.compress_target, CompressTarget::SevenZ);
        EXPECT_EQ(saved.compress_level, CompressLevel::Best);
    }
}

TEST(TaskRetry, RequeuesOnlyEndedTasksAndSendsTheQueuedView) {
    CommandHarness h;
    const auto failed = add_task(h.tasks, extract_of("/a.zip"), false);
    h.wait_started({failed});
    h.finish(failed, AppError{"corrupt", "bad"});
    h.wait_status(failed, "failed");
    const auto before = h.shell.events().size();

    // A done task is left alone and nothing is sent.
    const auto done = add_task(h.tasks, extract_of("/b.zip"), false);
    h.wait_started({done});
    h.finish_done(done);
    h.wait_status(done, "done");
    const auto after_done = h.shell.events().size();
    EXPECT_EQ(h.call("task_retry", R"({"id":)" + std::to_string(done) + R"(,"ask_dest":true})")->second, "null");
    EXPECT_EQ(h.shell.events().size(), after_done);
    EXPECT_GT(after_done, before);

    EXPECT_EQ(h.call("task_retry", R"({"id":)" + std::to_string(failed) + R"(,"ask_dest":true})")->second, "null");
    // The first run was opened too: wait for the second "opening".
    h.shell.wait_until([&](const FakeShell::Record& r) {
        return std::count_if(r.events.begin(), r.events.end(), [&](const FakeShell::Event& e) {
                   if (e.name != "task_update") return false;
                   const auto value = e.value();
                   return value["id"] == failed && value["status"] == "opening";
               }) >= 2;
    });
    auto statuses = h.statuses_of(failed);
    ASSERT_GE(statuses.size(), 2u);
    EXPECT_EQ(statuses[statuses.size() - 2], "queued");
    EXPECT_EQ(statuses.back(), "opening");
    json queued;
    for (const auto& e : h.shell.events_named("task_update")) {
        auto v = e.value();
        if (v["id"] == failed && v["status"] == "queued") queued = v;
    }
    EXPECT_TRUE(queued["error"].is_null());
    EXPECT_TRUE(queued["result"].is_null());
    std::scoped_lock lock(h.tasks->mutex);
    EXPECT_TRUE(std::get<ExtractJob>(find_entry(*h.tasks, failed)->job).ask_dest);
}

TEST(TaskPassword, HandsTheAnswerOnlyToAWaitingTask) {
    CommandHarness h;
    auto [sender, receiver] = reply_channel();
    {
        std::scoped_lock lock(h.tasks->mutex);
        TaskEntry waiting;
        waiting.id = 5;
        waiting.status = TaskStatus::NeedPassword;
        waiting.password_reply = std::move(sender);
        h.tasks->entries.push_back(std::move(waiting));
        TaskEntry other;
        other.id = 6;
        other.status = TaskStatus::Running;
        h.tasks->entries.push_back(std::move(other));
    }
    EXPECT_EQ(h.call("task_password", R"({"id":6,"password":"nope"})")->second, "null");
    EXPECT_EQ(h.call("task_password", R"({"id":99,"password":"nope"})")->second, "null");
    EXPECT_EQ(h.call("task_password", R"({"id":5,"password":"s3cret"})")->second, "null");
    EXPECT_EQ(h.call("task_password", R"({"id":5})")->second, "null");
    auto first = receiver.receive();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->view(), "s3cret");
    EXPECT_FALSE(receiver.receive().has_value());
    std::scoped_lock lock(h.tasks->mutex);
    h.tasks->entries.clear();
}

TEST(TaskClearFinished, RemovesEachEndedTaskInOrder) {
    CommandHarness h;
    EXPECT_EQ(h.call("task_clear_finished", "{}")->second, "null");
    EXPECT_TRUE(h.shell.events().empty());
    const auto a = add_task(h.tasks, extract_of("/a.zip"), false);
    const auto b = add_task(h.tasks, extract_of("/b.zip"), false);
    const auto c = add_task(h.tasks, extract_of("/c.zip"), false);  // stays queued behind two
    h.wait_started({a, b});
    h.finish_done(a);
    h.finish(b, AppError{"corrupt", "x"});
    h.wait_status(a, "done");  // c may start on b's slot while a is still ending
    h.wait_status(b, "failed");
    h.wait_status(c, "opening");
    EXPECT_EQ(h.call("task_clear_finished", "{}")->second, "null");
    std::vector<std::uint64_t> removed;
    for (const auto& e : h.shell.events_named("task_removed")) removed.push_back(e.value()["id"].get<std::uint64_t>());
    EXPECT_EQ(removed, (std::vector<std::uint64_t>{a, b}));
    std::scoped_lock lock(h.tasks->mutex);
    ASSERT_EQ(h.tasks->entries.size(), 1u);
    EXPECT_EQ(h.tasks->entries[0].id, c);
}

TEST(AppReady, AnswersTheRecordAndDispatchesPendingPathsOnce) {
    CommandHarness h;
    h.pending = {"/x.zip", "/y.zip"};
    const auto id = add_task(h.tasks, extract_of("/a.zip"), false);
    auto first = h.call("app_ready", "{}");
    ASSERT_TRUE(first && first->first);
    const auto reply = json::parse(first->second);
    std::vector<std::string> keys;
    for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
    const auto ordered = nlohmann::ordered_json::parse(first->second);
    keys.clear();
    for (const auto& [k, v] : ordered.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"settings", "tasks", "platform", "version", "locale"}));
    EXPECT_EQ(reply["platform"], "linux");
    EXPECT_EQ(reply["version"], "0.1.1");
    EXPECT_EQ(reply["locale"], "en-US");
    EXPECT_EQ(reply["settings"], json::parse(serialize_settings(Settings{})));
    ASSERT_EQ(reply["tasks"].size(), 1u);
    EXPECT_EQ(reply["tasks"][0]["id"], id);
    auto second = h.call("app_ready", "{}");
    EXPECT_EQ(h.noted(), (std::vector<std::string>{"dispatch_fm:2"}));
    EXPECT_EQ(h.shell.record().presents, 2);
    EXPECT_TRUE(h.ready);
    h.shell.script([](FakeShell::Script& s) { s.language.reset(); });
    EXPECT_EQ(json::parse(h.call("app_ready", "{}")->second)["locale"], "");
}

TEST(CompressSuggest, NamesAndFolders) {
    struct Row {
        std::string body;
        std::string answer;
    };
    const std::vector<Row> rows = {
        {R"({"inputs":["/d/x.tar.gz"],"target":"zip"})", "/d"},
        {R"({"inputs":["/x.txt"],"target":"zip"})", "/"},
        {R"({"inputs":["x.txt"],"target":"gz"})", ""},
        {R"({"inputs":["/"],"target":"gz"})", ""},
        {R"({"inputs":["d/x.txt"],"target":"gz"})", "d"},
        {R"({"inputs":["/d/e/a","/f/b"],"target":"7z"})", "/d/e"},
        // A folder named with a trailing separator is the same folder: saved beside it.
        {R"({"inputs":["/x/docs/"],"target":"zip"})", "/x"},
        {R"({"inputs":["/x/docs//"],"target":"zip"})", "/x"},
        {R"({"inputs":["/x/docs/."],"target":"zip"})", "/x"},
        {R"({"inputs":["docs/"],"target":"zip"})", ""},
        {R"({"inputs":["docs"],"target":"zip"})", ""},
        {R"({"inputs":["a/docs/"],"target":"zip"})", "a"},
        {R"({"inputs":["/docs/"],"target":"zip"})", "/"},
        {R"({"inputs":["//"],"target":"zip"})", ""},
        {R"({"inputs":["/x/docs/","/y"],"target":"zip"})", "/x"},
    };
    CommandHarness h;
    // The name is the engine's suggestion; the folder is the command's own.
    EXPECT_EQ(h.call("compress_suggest", R"({"inputs":[],"target":"zip"})")->second, R"({"name":"Archive","dest_dir":""})");
    for (const auto& row : rows) {
        const auto reply = nlohmann::ordered_json::parse(h.call("compress_suggest", row.body)->second);
        EXPECT_EQ(reply.begin().key(), "name");
        EXPECT_EQ(reply["dest_dir"], row.answer) << row.body;
    }
    // The name of a folder given with a trailing separator is the folder's own.
    EXPECT_EQ(h.call("compress_suggest", R"({"inputs":["/x/docs/"],"target":"zip"})")->second,
              R"({"name":"docs","dest_dir":"/x"})");
}

TEST(QuitNow, CancelsWaitsAndExits) {
    CommandHarness h;
    EXPECT_EQ(h.call("quit_now", "{}")->second, "null");
    EXPECT_EQ(h.shell.record().exits, std::vector<int>{0});

    // A task that ends once cancelled: the exit follows its end.
    const auto id = add_task(h.tasks, extract_of("/a.zip"), false);
    h.wait_started({id});
    h.ctx.quit_deadline = std::chrono::minutes(1);
    auto reply = std::make_shared<TestReply>();
    ASSERT_TRUE(invoke_handler_text(h.ctx, "quit_now", "{}", reply));
    for (;;) {
        {
            std::scoped_lock lock(h.tasks->mutex);
            if (find_entry(*h.tasks, id)->progress->cancelled()) break;
        }
        std::this_thread::yield();
    }
    EXPECT_EQ(reply->answers(), 0);
    h.finish(id, AppError{"cancelled", "cancelled"});
    EXPECT_EQ(reply->wait().second, "null");
    EXPECT_EQ(h.shell.record().exits, (std::vector<int>{0, 0}));
}

TEST(TaskReveal, RevealsOnlyAFinishedOutputThatIsStillThere) {
    CommandHarness h;
    Settings quiet;
    quiet.reveal_after = false;
    quiet.quit_after = false;
    ASSERT_TRUE(save_settings(h.store, quiet));
    const std::filesystem::path out = h.dir / "out" / "a";
    std::filesystem::create_directories(out);
    const auto id = add_task(h.tasks, extract_of("/a.zip"), false);
    h.wait_started({id});
    TaskResult result;
    result.output = (h.dir / "out" / "." / "a").string();
    h.finish(id, result);
    h.wait_status(id, "done");
    const std::string body = R"({"id":)" + std::to_string(id) + "}";
    EXPECT_EQ(h.call("task_reveal", R"({"id":99})")->second, "null");
    EXPECT_EQ(h.call("task_reveal", body)->second, "null");
    EXPECT_EQ(h.shell.record().revealed, std::vector<std::filesystem::path>{std::filesystem::canonical(out)});
    EXPECT_TRUE(h.shell.events_named("notice").empty());

    // The file manager's own failure is passed on.
    h.shell.script([](FakeShell::Script& s) { s.reveal_failure = "no file manager"; });
    EXPECT_EQ(h.call("task_reveal", body)->second, "null");
    auto notices = h.shell.events_named("notice");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].json, R"({"code":"reveal_failed","detail":"no file manager"})");
    h.shell.script([](FakeShell::Script& s) { s.reveal_failure.reset(); });

    // Moved away, then deleted: the old path is never shown, and the page hears of it each time.
    std::filesystem::rename(out, h.dir / "out" / "moved");
    EXPECT_EQ(h.call("task_reveal", body)->second, "null");
    std::filesystem::remove_all(h.dir / "out");
    EXPECT_EQ(h.call("task_reveal", body)->second, "null");
    EXPECT_EQ(h.shell.record().revealed.size(), 2u);
    notices = h.shell.events_named("notice");
    ASSERT_EQ(notices.size(), 3u);
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(notices[i].value()["code"], "reveal_failed");
        EXPECT_FALSE(notices[i].value()["detail"].get<std::string>().empty());
    }
}

TEST(TaskTrash, TwoCallsAtOnceMakeOneRequestForEveryVolume) {
    CommandHarness h;
    Settings quiet;
    quiet.reveal_after = false;
    quiet.quit_after = false;
    quiet.trash_after = false;
    ASSERT_TRUE(save_settings(h.store, quiet));
    h.ctx.services.trash_task = [&h](std::uint64_t id) { trash_task(*h.tasks, id); };
    const std::vector<std::filesystem::path> volumes = {"/v/set.7z.001", "/v/set.7z.002", "/v/set.7z.003"};
    const auto id = add_task(h.tasks, extract_of(volumes.front()), false);
    h.wait_started({id});
    {
        std::scoped_lock lock(h.tasks->mutex);
        find_entry(*h.tasks, id)->sources = volumes;
    }
    h.finish(id, TaskResult{});
    h.wait_status(id, "done");

    // The first request is held in the Trash; later ones would not be.
    std::promise<void> release;
    h.shell.script([&](FakeShell::Script& s) { s.trash_gate = release.get_future().share(); });
    const std::string body = R"({"id":)" + std::to_string(id) + "}";
    auto first = std::make_shared<TestReply>();
    ASSERT_TRUE(invoke_handler_text(h.ctx, "task_trash", body, first));
    h.shell.wait_until([](const FakeShell::Record& r) { return r.trashed.size() == 1; });
    h.shell.script([](FakeShell::Script& s) { s.trash_gate = {}; });

    // The second call meets the request in flight: answered at once, with no request of its own.
    EXPECT_EQ(h.call("task_trash", body), std::make_pair(true, std::string("null")));
    EXPECT_EQ(first->answers(), 0);
    release.set_value();
    EXPECT_EQ(first->wait(), std::make_pair(true, std::string("null")));
    EXPECT_EQ(h.shell.record().trashed, std::vector<std::vector<std::filesystem::path>>{volumes});
    EXPECT_TRUE(h.shell.events_named("notice").empty());
    std::scoped_lock lock(h.tasks->mutex);
    EXPECT_TRUE(find_entry(*h.tasks, id)->trashed);
}

}  // namespace
}  // namespace ravelbox::test
