// Requests that turn paths into tasks, and the names and kinds the compress dialog shows.
#include <gtest/gtest.h>

#include "requests/requests.h"
#include "support/worker_harness.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

// Six paths, of which only indexes 1 and 4 are archives; the tests count on those positions. The
// text file, the folder, the root and a path ending in ".." should each cause a notice instead of
// a task.
struct Batch {
    explicit Batch(WorkerHarness& h) {
        const fs::path data = make_input_tree(h.dir / "in");
        fs::create_directories(h.dir / "arch");
        for (const char* name : {"one.tar.zst", "two.tar.zst"}) {
            // The command packs an entry called data from the parent folder, so make_input_tree
            // has to return a path whose last part is data.
            run_ok("tar -C " + quoted(data.parent_path()) + " -cf - data | zstd -q -o " + quoted(h.dir / "arch" / name));
        }
        write_file(h.dir / "notes.txt", "words\n");
        fs::create_directories(h.dir / "folder");
        paths = {h.dir / "notes.txt", h.dir / "arch" / "one.tar.zst", h.dir / "folder", "/",
                 h.dir / "arch" / "two.tar.zst", h.dir / "arch" / ".."};
    }
    std::vector<fs::path> paths;
};

// Gives the notices' details in the order they were sent. A notice with another code fails the
// calling test, but its detail is still listed, so the comparison that follows stays readable.
std::vector<std::string> notice_details(const WorkerHarness& h) {
    std::vector<std::string> out;
    for (const auto& e : h.shell.events_named("notice")) {
        EXPECT_EQ(e.value()["code"], "not_archive");
        out.push_back(e.value()["detail"]);
    }
    return out;
}

// Copies the jobs under the queue's mutex, so the caller can look at them without holding it.
// Finished tasks still count, and std::get throws if an entry holds any other kind of job.
std::vector<ExtractJob> queued_jobs(WorkerHarness& h) {
    std::scoped_lock lock(h.tasks->mutex);
    std::vector<ExtractJob> out;
    for (const auto& e : h.tasks->entries) out.push_back(std::get<ExtractJob>(e.job));
    return out;
}

TEST(StartExtract, NoticesThenOneQuestionFromTheFirstArchivesFolder) {
    struct Case {
        const char* what;
        bool test;
        std::optional<fs::path> picked;  // relative to the harness folder
        std::size_t questions;
        std::size_t tasks;
    };
    const std::vector<Case> cases = {
        {"a folder chosen", false, fs::path("chosen"), 1, 2},
        {"the question dismissed", false, std::nullopt, 1, 0},
        {"a test asks nothing", true, std::nullopt, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Settings s = quiet_settings();
        // Ask stays on for the row that tests archives too, so its zero questions come from the
        // test flag and not from the settings.
        s.dest_mode = DestMode::Ask;
        // A new harness for each row keeps notices, questions and tasks of one row out of the next
        // row's counts.
        WorkerHarness h(s);
        Batch batch(h);
        fs::create_directories(h.dir / "chosen");
        // Without a scripted answer the fake shell's question ends with no folder, which is how
        // the dismissed row gets its zero tasks.
        if (c.picked) h.shell.script([&](FakeShell::Script& sc) { sc.picked.push_back(h.dir / *c.picked); });
        start_extract(h.tasks, batch.paths, true, c.test);
        h.tasks->wait_for_workers();
        // The same four notices are expected in every row, even the dismissed one. The root and
        // the ".." path have no name to give, so their details are empty.
        EXPECT_EQ(notice_details(h), (std::vector<std::string>{"notes.txt", "folder", "", ""}));
        EXPECT_EQ(h.shell.record().pick_titles.size(), c.questions);
        const auto jobs = queued_jobs(h);
        // Stops here on a wrong count, because the loop below maps job 0 to paths[1] and job 1 to
        // paths[4] and has no meaning for a third.
        ASSERT_EQ(jobs.size(), c.tasks);
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(jobs[i].path, batch.paths[i == 0 ? 1 : 4]);
            EXPECT_EQ(jobs[i].test, c.test);
            EXPECT_EQ(jobs[i].encoding, "auto");
            // The one answer covers the whole batch, so no job may be left to ask for a
            // destination itself.
            EXPECT_FALSE(jobs[i].password || jobs[i].indexes || jobs[i].ask_dest);
            EXPECT_EQ(jobs[i].dest, c.picked ? std::optional<fs::path>(h.dir / *c.picked) : std::nullopt);
        }
        // The ids are gathered under the lock, which is released when the lambda returns; the loop
        // then runs over the returned vector without holding the mutex.
        for (const auto& id : [&] {
                 std::vector<std::uint64_t> ids;
                 std::scoped_lock lock(h.tasks->mutex);
                 for (const auto& e : h.tasks->entries) ids.push_back(e.id);
                 return ids;
             }()) {
            EXPECT_EQ(h.last_view(id)["status"], "done");
        }
    }
}

TEST(StartExtract, OnlyOtherFilesSendNoticesAndAskNothing) {
    Settings s = quiet_settings();
    // With Ask on, the empty list of questions shows that a request without archives has nothing
    // to ask about. A path that doesn't exist gets the same notice as a text file.
    s.dest_mode = DestMode::Ask;
    WorkerHarness h(s);
    write_file(h.dir / "a.txt", "a");
    start_extract(h.tasks, {h.dir / "a.txt", h.dir / "missing"}, false, false);
    EXPECT_EQ(notice_details(h), (std::vector<std::string>{"a.txt", "missing"}));
    EXPECT_TRUE(h.shell.record().pick_titles.empty());
    EXPECT_TRUE(queued_jobs(h).empty());
}

// The request detects each path once; its job carries that detection to the opening.
TEST(StartExtract, EachJobCarriesWhatItsPathWasDetectedAs) {
    WorkerHarness h;
    Batch batch(h);
    start_extract(h.tasks, batch.paths, false, true);
    h.tasks->wait_for_workers();
    const auto jobs = queued_jobs(h);
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& job : jobs) {
        // Must stop the test when empty, since the next lines dereference the detection.
        ASSERT_TRUE(job.detection) << job.path;
        EXPECT_EQ(job.detection->detected.format, ArchiveFormat::Tar);
        EXPECT_EQ(job.detection->detected.compression, StreamCompression::Zstd);
        EXPECT_TRUE(job.detection->stamp);
    }
}

// An empty list of indexes is refused before anything is queued, while no list at all is accepted
// and stays unset in the job.
TEST(BrowseExtract, TheJobFollowsTheRequest) {
    WorkerHarness h;
    auto none = start_browse_extract(h.tasks, (h.dir / "x.zip").string(), Password("pw"), "auto",
                                     std::vector<std::uint64_t>{}, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), (AppError{"nothing_selected", "no entries were chosen"}));
    EXPECT_TRUE(queued_jobs(h).empty());

    // Neither x.zip nor y.zip is created, so the checks concern the job as queued and the
    // destination shown, not extracted files.
    auto first = start_browse_extract(h.tasks, (h.dir / "x.zip").string(), Password("pw"), "Shift_JIS",
                                      std::vector<std::uint64_t>{3, 1}, std::string(""));
    auto second = start_browse_extract(h.tasks, (h.dir / "y.zip").string(), std::nullopt, "auto", std::nullopt,
                                       std::string(" "));
    ASSERT_TRUE(first && second);
    h.tasks->wait_for_workers();
    const auto jobs = queued_jobs(h);
    ASSERT_EQ(jobs.size(), 2U);
    EXPECT_EQ(jobs[0].encoding, "Shift_JIS");
    EXPECT_EQ(jobs[0].password->view(), "pw");
    // The indexes keep the order of the request; 3 before 1 would expose any sorting.
    EXPECT_EQ(jobs[0].indexes, (std::vector<std::uint64_t>{3, 1}));
    EXPECT_FALSE(jobs[0].dest);
    EXPECT_FALSE(jobs[0].test || jobs[0].ask_dest);
    // Only the empty string means no destination: a single space is kept as a path, not trimmed
    // away.
    EXPECT_EQ(jobs[1].dest, fs::path(" "));
    EXPECT_FALSE(jobs[1].indexes);
    // "" leaves the destination to the settings: next to the archive.
    EXPECT_EQ(h.last_view(*first)["dest"], h.dir.path().string());
}

TEST(ClassifyPaths, ExistingPathsInOrderWithTheirKinds) {
    TempDir dir;
    write_file(dir / "a.txt", "text");
    fs::create_directories(dir / "folder.zip");  // a folder is never probed, whatever its name
    run_ok("zip -q " + quoted(dir / "real.zip") + " a.txt", dir.path());
    // The link's target is never created, so the link counts as missing and is left out like the
    // missing path. Five paths go in and three come out.
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_TRUE(classify_paths({}).empty());
    const auto items = classify_paths({(dir / "a.txt").string(), (dir / "missing").string(), (dir / "folder.zip/").string(),
                                       (dir / "dangling").string(), (dir / "real.zip").string()});
    const std::vector<ClassifiedPath> want = {
        {(dir / "a.txt").string(), "a.txt", false, false},
        {(dir / "folder.zip/").string(), "folder.zip", true, false},
        {(dir / "real.zip").string(), "real.zip", false, true},
    };
    EXPECT_EQ(items, want);
    // Pins the key order and shows that the path keeps its trailing slash while the name loses it.
    // The path is spliced in unescaped, so the temporary folder's name must not need JSON escapes.
    EXPECT_EQ(classified_path_json(want[1]).dump(),
              R"({"path":")" + (dir / "folder.zip/").string() + R"(","name":"folder.zip","is_dir":true,"is_archive":false})");
}

// Trailing slashes and "." parts are skipped to find the last name. Where none is left, as for the
// root or a final "..", the whole path is shown. A byte that is not valid UTF-8 becomes U+FFFD,
// encoded as ef bf bd.
TEST(DisplayName, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/data/a.zip", "a.zip"},
        {"/data/folder/", "folder"},
        {"/data/./x/.", "x"},
        {"/", "/"},
        {"/data/..", "/data/.."},
        {"", ""},
        {"/data/caf\xe9.zip", "caf\xef\xbf\xbd.zip"},
        {"/bad\xff/..", "/bad\xef\xbf\xbd/.."},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(display_name(path), want) << path;
}

}  // namespace
}  // namespace ravelbox::test
