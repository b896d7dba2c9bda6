// The window state, the run events and the page's first handler over a FakeShell, with real
// archives made by the independent tools.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

#include "app/page_messages.h"
#include "app/run_events.h"
#include "app/shell_config.h"
#include "app/window_state.h"
#include "platform/gtk/open_filter.h"
#include "support/queue_harness.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// Everything one program holds, kept alive by every handle a detached thread copies.
struct World {
    QueueHarness queue;
    Ui ui;
    std::mutex extracted_mutex;
    std::vector<std::pair<std::vector<fs::path>, bool>> extracted;
    // Built from the members above, so it must stay declared after them.
    AppContext context{queue.shell, queue.store, ui, queue.tasks, {}, std::chrono::milliseconds(0)};

    // Makes a World and returns a handle to its context. The handle uses shared_ptr's aliasing
    // constructor: it points at the context but owns the whole World, so a copy also keeps the
    // shell, the queue and the Ui alive.
    static AppHandle make() {
        auto world = std::make_shared<World>();
        World* raw = world.get();
        // The callback is stored inside the World itself, so it captures a bare pointer; a shared
        // one would form a cycle and the World would never be freed.
        world->context.extract = [raw](std::vector<fs::path> archives, bool from_file_manager) {
            {
                std::scoped_lock lock(raw->extracted_mutex);
                raw->extracted.emplace_back(std::move(archives), from_file_manager);
            }
            // Sent after the entry is recorded and the lock released, so a test that waits for
            // this event finds the entry and can take the mutex.
            raw->queue.shell.emit("test_extracted", "null");
        };
        AppHandle app(world, &world->context);
        std::scoped_lock lock(registry_mutex());
        // Assigned by key and not inserted: a new World may get the address of one already freed
        // and must then replace its entry.
        registry()[app.get()] = raw;
        return app;
    }
    static std::mutex& registry_mutex() {
        static std::mutex m;
        return m;
    }
    static std::map<const AppContext*, World*>& registry() {
        static std::map<const AppContext*, World*> r;
        return r;
    }
};

// Finds the World behind a handle through the registry; at() throws for a handle that World::make
// did not create.
World& world_of(const AppHandle& app) {
    std::scoped_lock lock(World::registry_mutex());
    return *World::registry().at(app.get());
}

FakeShell& shell_of(const AppHandle& app) { return world_of(app).queue.shell; }

// A folder with two archives (zip, tar.gz), two plain files and a folder.
struct Files {
    // Declared first because the paths below are built from it.
    TempDir dir;
    fs::path zip = dir / "a.zip";
    fs::path tgz = dir / "b.tar.gz";
    fs::path text = dir / "notes.txt";
    fs::path other = dir / "more.txt";
    fs::path folder = dir / "folder";
    // The text file is written before the tools run, since both archives pack notes.txt. The
    // commands use relative names and so run inside the folder.
    Files() {
        write_file(text, "plain text, no archive\n");
        write_file(other, "more plain text\n");
        fs::create_directory(folder);
        run_ok("zip -q a.zip notes.txt", dir.path());
        run_ok("tar czf b.tar.gz notes.txt", dir.path());
    }
};

// The program's context keeps the window hidden for the full delay while the page starts; a zero
// delay showed an empty window before the page had drawn anything.
TEST(ProgramContext, WindowWaitsTheFullDelayForThePage) {
    QueueHarness queue;
    Ui ui;
    AppHandle app = new_app_context(queue.shell, queue.store, ui, queue.tasks);
    EXPECT_EQ(app->fallback_delay, std::chrono::seconds(10));
    EXPECT_EQ(app->tasks, queue.tasks);
    // A fresh context has no extract callback; World::make sets one for the tests that need it.
    EXPECT_FALSE(app->extract);
}

// Each row pairs a URL with its path, or with nothing when it must be refused. The rows fix that
// the scheme ignores case but the host does not, that an incomplete escape is kept, and that
// doubled slashes inside the path survive.
TEST(UrlToPath, FileUrlsOnly) {
    struct Case {
        const char* url;
        std::optional<std::string> path;
    } cases[] = {
        {"file:///tmp/a%20b.zip", "/tmp/a b.zip"},
        {"file://localhost/tmp/x", "/tmp/x"},
        {"FILE:///tmp/x?query#frag", "/tmp/x"},
        {"file:/tmp/x", "/tmp/x"},
        {"file:///tmp/%ff%FE", std::string("/tmp/\xff\xfe")},
        {"file:///tmp/%2", "/tmp/%2"},
        {"file:///a//b/", "/a//b/"},
        {"file://otherhost/tmp/x", std::nullopt},
        {"file://127.0.0.1/tmp/x", std::nullopt},
        {"file://LOCALHOST/tmp/x", std::nullopt},
        {"file://localhost", std::nullopt},
        {"http:///tmp/x", std::nullopt},
        {"https://example.org/x", std::nullopt},
        {"file:relative/x", std::nullopt},
        {"/tmp/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = url_to_path(c.url);
        // Stops when only one side has a value, so the comparison below never reads an empty
        // optional.
        ASSERT_EQ(got.has_value(), c.path.has_value()) << c.url;
        if (got) {
            // Compares the native bytes, as the %ff%FE row is not valid UTF-8.
            EXPECT_EQ(got->native(), *c.path) << c.url;
        }
    }
}

// The URLs an Open call from the desktop still carries once it has passed the program's filter.
std::vector<std::string> open_call_urls(GDBusMessage* message) {
    std::vector<std::string> urls;
    // The URI array is the first argument in both Open signatures. The call returns a reference of
    // its own, released at the end.
    GVariant* uris = g_variant_get_child_value(g_dbus_message_get_body(message), 0);
    for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
        const char* uri = nullptr;
        // "&s" borrows the string from the variant, so it is copied into `urls` before the unref.
        g_variant_get_child(uris, i, "&s", &uri);
        urls.emplace_back(uri);
    }
    g_variant_unref(uris);
    return urls;
}

TEST(OpenedUrls, AnotherMachinesFileNeverReachesGlibsConversion) {
    // The same rule the program applies to opened URLs, so the filter and url_to_path can't
    // disagree in this test.
    const auto keep = [](std::string_view uri) { return url_to_path(uri).has_value(); };
    // What the filter is for: GLib's own conversion forgets the host.
    GFile* foreign = g_file_new_for_uri("file://otherhost/x/a.zip");
    char* as_local = g_file_get_path(foreign);
    EXPECT_STREQ(as_local, "/x/a.zip");
    g_free(as_local);
    g_object_unref(foreign);

    struct Case {
        const char* interface;
        // Builds the message body for one interface: (as a{sv}) for the first, (as s a{sv}) with a
        // hint for the second.
        GVariant* (*body)(GVariant* uris);
    } cases[] = {
        {"org.freedesktop.Application",
         [](GVariant* uris) { return g_variant_new("(@as@a{sv})", uris, g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)); }},
        {"org.gtk.Application",
         [](GVariant* uris) {
             return g_variant_new("(@as&s@a{sv})", uris, "hint", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
         }},
    };
    // The null ends the list; g_variant_new_strv with length -1 counts up to it.
    const char* urls[] = {"file://otherhost/x/a.zip", "file:///y/b%20c.zip", "file://localhost/z.zip",
                          "file://192.168.0.2/w.zip", nullptr};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interface);
        GDBusMessage* call = g_dbus_message_new_method_call(nullptr, "/io/ravelbox/Ravelbox", c.interface, "Open");
        // The new variants are floating references taken over by the body and the message, so
        // nothing is unreferenced here.
        g_dbus_message_set_body(call, c.body(g_variant_new_strv(urls, -1)));
        GDBusMessage* passed = gtk::filter_open_call(call, keep);
        ASSERT_NE(passed, nullptr);
        // With some URLs refused, the filter must return another message and leave the call as it
        // was; both are released at the end of the loop.
        ASSERT_NE(passed, call);
        EXPECT_EQ(open_call_urls(passed), (std::vector<std::string>{"file:///y/b%20c.zip", "file://localhost/z.zip"}));
        GVariant* before = g_dbus_message_get_body(call);
        GVariant* after = g_dbus_message_get_body(passed);
        ASSERT_EQ(g_variant_n_children(after), g_variant_n_children(before));
        // Starts at 1 to skip the URI array, the one argument that may differ; the hint and the
        // platform data must come through unchanged.
        for (gsize i = 1; i < g_variant_n_children(before); ++i) {
            GVariant* a = g_variant_get_child_value(before, i);
            GVariant* b = g_variant_get_child_value(after, i);
            EXPECT_TRUE(g_variant_equal(a, b));
            g_variant_unref(a);
            g_variant_unref(b);
        }
        EXPECT_STREQ(g_dbus_message_get_member(passed), "Open");
        // What is left becomes exactly the local paths, through GLib's conversion as the program
        // receives them.
        std::vector<fs::path> paths;
        for (const auto& url : open_call_urls(passed)) {
            GFile* file = g_file_new_for_uri(url.c_str());
            char* uri = g_file_get_uri(file);
            // The URI goes through a GFile and back before it is parsed, so the result must also
            // hold for GLib's own spelling of the URL.
            if (auto path = url_to_path(uri)) paths.push_back(*path);
            g_free(uri);
            g_object_unref(file);
        }
        EXPECT_EQ(paths, (std::vector<fs::path>{"/y/b c.zip", "/z.zip"}));
        g_object_unref(passed);
        g_object_unref(call);
    }

    // Other messages, and an Open call with nothing refused, pass untouched.
    GDBusMessage* activate = g_dbus_message_new_method_call(nullptr, "/io/ravelbox/Ravelbox",
                                                            "org.freedesktop.Application", "Activate");
    g_dbus_message_set_body(activate, g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    // With nothing to change, the same pointer comes back, so there is one reference to release
    // and not two.
    EXPECT_EQ(gtk::filter_open_call(activate, keep), activate);
    g_object_unref(activate);
    GDBusMessage* local = g_dbus_message_new_method_call(nullptr, "/io/ravelbox/Ravelbox",
                                                         "org.freedesktop.Application", "Open");
    const char* local_urls[] = {"file:///y/b.zip", nullptr};
    // "^as" builds the string array straight from the null-terminated C array.
    g_dbus_message_set_body(local, g_variant_new("(^as@a{sv})", local_urls,
                                                 g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    EXPECT_EQ(gtk::filter_open_call(local, keep), local);
    g_object_unref(local);
}

// The colour the window shows before the page's first frame is the page's own background.
TEST(PageBackground, IsThePagesOwnInBothThemes) {
    std::ifstream in(RAVELBOX_SOURCE_DIR "/frontend/src/styles.css");
    ASSERT_TRUE(in) << "no page styles";
    const std::string css((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Returns the colour of the first --bg after the selector, from its '#' up to the semicolon:
    // "--bg: #f4f5f8;" gives "#f4f5f8".
    const auto bg_after = [&](std::string_view selector) {
        const auto at = css.find(selector);
        EXPECT_NE(at, std::string::npos) << selector;
        const auto bg = css.find("--bg:", at);
        const auto start = css.find('#', bg);
        return css.substr(start, css.find(';', start) - start);
    };
    // The space and brace in the selector keep it from matching ":root[data-theme='dark']".
    EXPECT_EQ(bg_after(":root {"), app::page_background(false));
    EXPECT_EQ(bg_after(":root[data-theme='dark']"), app::page_background(true));
}

TEST(CommandLine, OptionsDroppedRelativeKeptMissingDropped) {
    Files files;
    // The file exists, so only its leading dash can be why it is dropped.
    write_file(files.dir / "-dash.zip", "x");
    const fs::path old_cwd = fs::current_path();
    // Relative arguments are checked against the process's working folder, so the test moves into
    // the one that holds the files.
    fs::current_path(files.dir.path());
    auto paths = command_line_paths({"ravelbox", "a.zip", "-dash.zip", "--automation", "missing.zip", "",
                                     files.text.string(), "a.zip"});
    // Restored before the checks, because a failing ASSERT leaves the test at once and later tests
    // would run in the wrong folder.
    fs::current_path(old_cwd);
    // Three remain: "a.zip" still relative, the absolute text file, and "a.zip" again, since this
    // step does not remove duplicates.
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(paths[0], "a.zip");
    EXPECT_EQ(paths[1], files.text);
    EXPECT_EQ(paths[2], "a.zip");
}

// One row per way paths reach the dispatch; `events` is what the page then gets.
TEST(Dispatch, SortsPathsIntoBrowseExtractOrCompress) {
    Files files;
    // An empty optional means that outcome must not happen. The rows show that browsing applies to
    // a single archive only, that a dropped mix is offered for compression as a whole, and that a
    // mix from the file manager extracts just its archives.
    struct Case {
        const char* what;
        std::vector<fs::path> paths;
        bool from_file_manager;
        bool browse;
        std::optional<std::vector<fs::path>> extracted;
        std::optional<std::vector<fs::path>> compress;
        std::optional<fs::path> browsed;
        bool raised;
    } cases[] = {
        {"one dropped archive, extract", {files.zip}, false, false, std::vector{files.zip}, {}, {}, true},
        {"one dropped archive, browse", {files.zip}, false, true, {}, {}, files.zip, true},
        {"two archives, browse set", {files.zip, files.tgz}, false, true, std::vector{files.zip, files.tgz}, {}, {}, true},
        {"dropped archive and file", {files.zip, files.text}, false, false, {}, std::vector{files.zip, files.text}, {}, true},
        {"file manager archive and file", {files.text, files.zip}, true, false, std::vector{files.zip}, {}, {}, true},
        {"file manager files only", {files.text, files.folder}, true, false, {}, std::vector{files.text, files.folder}, {}, true},
        {"duplicates and missing", {files.zip, files.dir / "gone", files.zip}, false, false, std::vector{files.zip}, {}, {}, true},
        {"nothing exists", {files.dir / "gone"}, false, false, {}, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppHandle app = World::make();
        Settings settings;
        settings.open_action = c.browse ? OpenAction::Browse : OpenAction::Extract;
        // Saved before the dispatch, so that the dispatch works with this row's open action.
        ASSERT_TRUE(save_settings(world_of(app).queue.store, settings));
        // Called directly and not through start_dispatch, so the results can be checked without
        // waiting.
        dispatch_open_paths(app, c.paths, c.from_file_manager);
        const auto record = shell_of(app).record();
        EXPECT_EQ(record.presents, c.raised ? 1 : 0);
        auto& w = world_of(app);
        if (c.extracted) {
            // All archives must arrive in one call, not one call each.
            ASSERT_EQ(w.extracted.size(), 1u);
            EXPECT_EQ(w.extracted[0].first, *c.extracted);
            EXPECT_EQ(w.extracted[0].second, c.from_file_manager);
        } else {
            EXPECT_TRUE(w.extracted.empty());
        }
        auto compress = record.events_named("compress_request");
        if (c.compress) {
            ASSERT_EQ(compress.size(), 1u);
            nlohmann::json expected = nlohmann::json::array();
            for (const auto& p : *c.compress) expected.push_back(p.string());
            EXPECT_EQ(compress[0].value(), (nlohmann::json{{"paths", expected}}));
        } else {
            EXPECT_TRUE(compress.empty());
        }
        auto browse = record.events_named("browse_request");
        if (c.browsed) {
            ASSERT_EQ(browse.size(), 1u);
            // Compared as text, which fixes the exact JSON sent and not only its value.
            EXPECT_EQ(browse[0].json, nlohmann::json({{"path", c.browsed->string()}}).dump());
            // The archive is listed as the request goes out, for the page's request to take.
            auto ahead = app->browse_ahead->take(c.browsed->string(), false, std::nullopt);
            // The outer value says that a listing was prepared for this path, the inner one that
            // reading the archive succeeded.
            ASSERT_TRUE(ahead.has_value());
            ASSERT_TRUE(ahead->has_value()) << error_message(ahead->error());
            EXPECT_FALSE((*ahead)->entries.empty());
        } else {
            EXPECT_TRUE(browse.empty());
            // Without a browse request, no path of the row may have a listing waiting.
            for (const auto& path : c.paths) EXPECT_FALSE(app->browse_ahead->take(path.string(), false, std::nullopt));
        }
    }
}

TEST(Dispatch, PathThatIsNotUtf8IsLeftOutOfCompressRequest) {
    Files files;
    // The byte 0xff can't occur in UTF-8, so this name can't be carried in a JSON string.
    const fs::path odd = files.dir / std::string("odd-\xff.txt");
    write_file(odd, "x");
    AppHandle app = World::make();
    dispatch_open_paths(app, {odd, files.text}, false);
    auto compress = shell_of(app).events_named("compress_request");
    // The request still goes out, with the path that can be sent.
    ASSERT_EQ(compress.size(), 1u);
    EXPECT_EQ(compress[0].value()["paths"], nlohmann::json::array({files.text.string()}));
}

// Paths queued from many threads while app_ready runs: each is dispatched exactly once.
TEST(PendingPaths, DispatchedExactlyOnceAgainstRacingAppReady) {
    Files files;
    constexpr int kPaths = 200;
    std::vector<fs::path> paths;
    for (int i = 0; i < kPaths; ++i) {
        paths.push_back(files.dir / ("p" + std::to_string(i) + ".txt"));
        // The files must exist, since the dispatch drops missing paths.
        write_file(paths.back(), "x");
    }
    AppHandle app = World::make();
    // Holds all threads at the start line, so that queueing and app_ready really overlap.
    std::atomic<bool> go{false};
    std::vector<std::thread> queuers;
    for (int t = 0; t < 4; ++t) {
        queuers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            // Thread t takes t, t + 4, t + 8 and so on: 200 / 4 = 50 paths each, with none shared
            // between threads.
            for (int i = t; i < kPaths; i += 4) queue_open_paths(app, {paths[i]});
        });
    }
    std::string reply;
    std::thread ready([&] {
        while (!go.load()) std::this_thread::yield();
        // Written on this thread and read by the test only after the join.
        reply = app_ready(app);
    });
    go.store(true);
    for (auto& q : queuers) q.join();
    ready.join();

    // Counts paths and not events, since paths that waited together may go out in one request.
    auto count_paths = [](const FakeShell::Record& r) {
        std::size_t n = 0;
        for (const auto& e : r.events_named("compress_request")) n += e.value()["paths"].size();
        return n;
    };
    // Joined queuers do not prove that every dispatch has finished, so the test waits for the
    // events themselves. A path sent twice could end this wait early or add to the total; the
    // checks below look at each path.
    shell_of(app).wait_until([&](const FakeShell::Record& r) { return count_paths(r) >= kPaths; });
    // A multiset keeps repeats, so a path dispatched twice shows up with a count of 2.
    std::multiset<std::string> seen;
    for (const auto& e : shell_of(app).events_named("compress_request")) {
        const nlohmann::json value = e.value();
        for (const auto& p : value["paths"]) seen.insert(p.get<std::string>());
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kPaths));
    for (const auto& p : paths) EXPECT_EQ(seen.count(p.string()), 1u) << p;
    // No path may be left behind in the queue either.
    EXPECT_TRUE(world_of(app).ui.pending.empty());
    EXPECT_EQ(nlohmann::json::parse(reply)["platform"], "linux");
}

TEST(Drag, ClassificationReportsOnlyWhileItsGenerationIsCurrent) {
    Files files;
    std::vector<fs::path> hundred;
    // Odd places hold the zip and even ones the tar.gz, fifty of each.
    for (int i = 0; i < 100; ++i) hundred.push_back(i % 2 ? files.zip : files.tgz);
    std::vector<fs::path> late_plain = hundred;
    // Cut to 64 archives so that the plain file added next is number 65: the count says 65, yet
    // the mode stays "extract".
    late_plain.resize(64);
    late_plain.push_back(files.text);  // the 65th is never probed
    struct Case {
        const char* what;
        std::vector<fs::path> paths;
        std::string expected;
    } cases[] = {
        {"a hundred archives", hundred, R"({"active":true,"count":100,"mode":"extract"})"},
        {"the 65th is plain", late_plain, R"({"active":true,"count":65,"mode":"extract"})"},
        {"a plain file among archives", {files.zip, files.text}, R"({"active":true,"count":2,"mode":"compress"})"},
        {"no paths", {}, R"({"active":true,"count":0,"mode":"compress"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppHandle app = World::make();
        // Takes a number the way on_drag_enter does, but the classification then runs on this
        // thread, so there is nothing to wait for.
        const std::uint64_t generation = app->ui.drag_generation.fetch_add(1) + 1;
        classify_drag(app, c.paths, generation);
        auto states = shell_of(app).events_named("drag_state");
        ASSERT_EQ(states.size(), 1u);
        EXPECT_EQ(states[0].json, c.expected);
    }

    // A drop (or leave) while the classification runs: only the reset reaches the page.
    AppHandle app = World::make();
    const std::uint64_t generation = app->ui.drag_generation.fetch_add(1) + 1;
    // Moves the generation from 1 to 2, so the classification below, still holding 1, must stay
    // silent.
    on_drag_leave(*app);
    classify_drag(app, {files.zip}, generation);
    auto states = shell_of(app).events_named("drag_state");
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].json, R"({"active":false,"count":0,"mode":"extract"})");
    // One step for the drag and one for the leave; the stale classification adds none.
    EXPECT_EQ(app->ui.drag_generation.load(), 2u);
}

TEST(Drag, DropResetsThenDispatchesAsNotFromFileManager) {
    Files files;
    AppHandle app = World::make();
    on_drop(app, {files.zip, files.text, files.zip});
    // The dispatch runs apart from on_drop, so its event has to be waited for.
    shell_of(app).wait_until([](const FakeShell::Record& r) { return !r.events_named("compress_request").empty(); });
    auto events = shell_of(app).events();
    ASSERT_GE(events.size(), 2u);
    // The reset comes before the dispatch is started, so it must be the first event.
    EXPECT_EQ(events[0].name, "drag_state");
    EXPECT_EQ(events[0].json, R"({"active":false,"count":0,"mode":"extract"})");
    // Three paths were dropped and two remain, as the repeated archive is removed.
    EXPECT_EQ(shell_of(app).events_named("compress_request")[0].value()["paths"].size(), 2u);
}

TEST(SecondInstance, RelativePathsJoinTheOtherLaunchsFolder) {
    Files files;
    AppHandle app = World::make();
    // The page counts as ready, so the paths go out at once and do not stay pending.
    app->ui.ready.store(true);
    // Of these arguments only "a.zip" is left: the program path and the option are skipped, and
    // "gone.zip" does not exist in that folder.
    on_second_instance(app, {"/usr/bin/ravelbox", "-v", "a.zip", "gone.zip"}, files.dir.path());
    shell_of(app).wait_until([](const FakeShell::Record& r) { return !r.events_named("test_extracted").empty(); });
    auto& w = world_of(app);
    // The callback fills `extracted` on another thread, so it is read under the same mutex.
    std::scoped_lock lock(w.extracted_mutex);
    ASSERT_EQ(w.extracted.size(), 1u);
    EXPECT_EQ(w.extracted[0].first, std::vector<fs::path>{files.zip});
    // A second launch counts as coming from the file manager, unlike a drop.
    EXPECT_TRUE(w.extracted[0].second);

    // A launch without paths raises the window once and leaves nothing pending.
    AppHandle idle = World::make();
    on_second_instance(idle, {"/usr/bin/ravelbox"}, files.dir.path());
    EXPECT_EQ(shell_of(idle).record().presents, 1);
    EXPECT_TRUE(idle->ui.pending.empty());
}

// Each row asks both an exit and a close. The close carries no code, so only the task's state
// decides it.
TEST(ExitRequests, RefusedOnlyWithoutCodeWhileATaskIsLive) {
    struct Case {
        const char* what;
        std::optional<TaskStatus> task;
        std::optional<int> code;
        bool passes;
    } cases[] = {
        {"no task, no code", std::nullopt, std::nullopt, true},
        {"awaiting a password, no code", TaskStatus::NeedPassword, std::nullopt, false},
        {"queued, no code", TaskStatus::Queued, std::nullopt, false},
        {"running, code 0", TaskStatus::Running, 0, true},
        {"running, restart code", TaskStatus::Running, 2147483647, true},
        {"done, no code", TaskStatus::Done, std::nullopt, true},
        {"failed and cancelled, no code", TaskStatus::Cancelled, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AppHandle app = World::make();
        if (c.task) {
            // The lock ends with this block; the calls below take the same mutex, which can't be
            // locked twice by one thread.
            std::scoped_lock lock(app->tasks->mutex);
            TaskEntry entry;
            entry.id = 1;
            entry.job = extract_of("/x.zip");
            entry.status = *c.task;
            app->tasks->entries.push_back(std::move(entry));
        }
        EXPECT_EQ(on_exit_requested(*app, c.code), c.passes);
        EXPECT_EQ(on_close_requested(*app), !c.task || !is_live(*c.task));
        const auto record = shell_of(app).record();
        const bool refused_close = c.task && is_live(*c.task);
        // Each refusal asks the page once: a queued task without a code gives 1 + 1 = 2, while a
        // running task with code 0 gives 0 + 1 = 1, from the close alone.
        const std::size_t asked = (c.passes ? 0 : 1) + (refused_close ? 1 : 0);
        EXPECT_EQ(record.events_named("confirm_quit").size(), asked);
        // Each question also raises the window, so both counts must agree.
        EXPECT_EQ(record.presents, static_cast<int>(asked));
        for (const auto& e : record.events_named("confirm_quit")) EXPECT_EQ(e.json, "null");
    }
}

TEST(PageMessages, FirstHandlerAndGrant) {
    AppHandle app = World::make();
    // No preferred language, so that the locale in the app_ready answer is "".
    shell_of(app).script([](FakeShell::Script& s) { s.language.reset(); });
    // Both handlers are empty, so commands fall back to the first handler and granted operations
    // have nowhere to go.
    PageHandlers none;
    struct Answer {
        std::string ok, err;
    };
    auto call = [&](bool operation, const std::string& name, nlohmann::json args) {
        // Shared with both reply functions, so whichever one is called writes to the same answer.
        auto answer = std::make_shared<Answer>();
        route_page_message(app, none, operation, name, args,
                           CommandReply{[answer](std::string j) { answer->ok = j; },
                                        [answer](std::string j) { answer->err = j; }});
        return *answer;
    };
    // An empty {} as the arguments is JSON null, which the handler must accept for commands that
    // take none.
    EXPECT_EQ(call(false, "browse_open", {}).err, R"("Command browse_open not found")");
    EXPECT_EQ(call(false, "App_ready", {}).err, R"("Command App_ready not found")");
    EXPECT_EQ(call(true, "window_close", {}).err, R"("window_close not allowed")");
    EXPECT_EQ(call(true, "dialog_open", {}).err, R"("dialog_open not allowed")");
    // This name is granted, so it passes the first check and fails only for want of an operations
    // handler.
    EXPECT_NE(call(true, "updater_check", {}).err.find("not available"), std::string::npos);
    EXPECT_EQ(call(false, "open_paths", nlohmann::json::object()).err, R"("command open_paths missing required key paths")");
    EXPECT_EQ(call(false, "app_interacted", {}).ok, "null");
    EXPECT_TRUE(app->ui.interacted.load());

    auto ready = nlohmann::json::parse(call(false, "app_ready", {}).ok);
    std::vector<std::string> keys;
    for (auto it = ready.begin(); it != ready.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(ready["platform"], "linux");
    EXPECT_EQ(ready["version"], "0.1.1");
    EXPECT_EQ(ready["locale"], "");
    EXPECT_TRUE(ready["tasks"].is_array());
    EXPECT_TRUE(app->ui.ready.load());
    // Only app_ready raises the window; the calls before it must not.
    EXPECT_EQ(shell_of(app).record().presents, 1);

    PageHandlers replaced;
    // Echoes the command's name, which proves that an installed handler gets the command in place
    // of the first one.
    replaced.commands = [](const AppHandle&, const std::string& name, const nlohmann::json&, CommandReply reply) {
        reply.ok(nlohmann::json(name).dump());
    };
    auto answer = std::make_shared<Answer>();
    // err may stay empty here, as this handler calls ok only.
    route_page_message(app, replaced, false, "pick", {}, CommandReply{[answer](std::string j) { answer->ok = j; }, {}});
    EXPECT_EQ(answer->ok, R"("pick")");
}

}  // namespace
}  // namespace ravelbox::test
