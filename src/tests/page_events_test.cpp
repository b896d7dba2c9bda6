// The events the task queue sends are all named in the page's table of events: a name outside it
// would reach no listener on the page.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "support/worker_harness.h"
#include "ui/page_events.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;

TEST(PageEvents, TheTaskQueueSendsOnlyNamesFromTheTable) {
    Settings settings = quiet_settings();
    settings.trash_after = true;
    WorkerHarness h(settings);
    // A failed Trash sends a notice besides the task's updates; removing the task sends its removal.
    h.shell.script([](FakeShell::Script& s) { s.trash_failure = "no Trash on this volume"; });
    const fs::path data = make_input_tree(h.dir / "in");
    const fs::path archive = h.dir / "data.tar.zst";
    run_ok("tar -C " + quoted(data.parent_path()) + " -cf - data | zstd -q -o " + quoted(archive));
    fs::create_directories(h.dir / "out");
    const auto id = h.add(extract_job(archive, h.dir / "out"));
    h.wait_end(id);
    remove_task(*h.tasks, id);

    std::set<std::string> sent;
    for (const auto& event : h.shell.events()) sent.insert(event.name);
    for (const auto& name : {app::page_event::kTaskUpdate, app::page_event::kNotice, app::page_event::kTaskRemoved}) {
        EXPECT_TRUE(sent.contains(std::string(name))) << name;
    }
    for (const auto& name : sent) {
        EXPECT_NE(std::find(app::page_event::kAll.begin(), app::page_event::kAll.end(), name), app::page_event::kAll.end())
            << name;
    }
}

}  // namespace
}  // namespace ravelbox::test
