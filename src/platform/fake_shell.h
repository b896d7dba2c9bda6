// A Shell for tests: records every call and answers from a script. Safe to call from any thread;
// `wait_until` lets a test block until the calls it expects have been made.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/shell.h"

namespace ravelbox::app {

class FakeShell final : public Shell {
public:
    struct Event {
        std::string name;
        std::string json;
        nlohmann::json value() const { return nlohmann::json::parse(json); }
    };

    // What the fake answers; change it before the calls it should affect.
    struct Script {
        bool main_window = true;
        std::deque<std::optional<std::filesystem::path>> picked;  // one answer per pick; none when empty
        std::deque<std::vector<std::filesystem::path>> opened;     // one answer per open dialog; empty when none
        std::optional<std::string> trash_failure;                      // every path refused with this
        std::map<std::filesystem::path, std::string> trash_refused;     // these paths refused
        std::optional<std::filesystem::path> trash_into;  // when set, a path taken is moved into it
        std::shared_future<void> trash_gate;  // when set, a Trash request waits for it once recorded
        std::optional<std::string> reveal_failure;
        std::optional<std::string> language = std::string("en-US");
        std::filesystem::path config = "/nonexistent/config";
        std::filesystem::path logs = "/nonexistent/logs";
    };

    // Everything recorded, in call order.
    struct Record {
        std::vector<Event> events;
        std::vector<std::optional<std::uint64_t>> progress;
        std::vector<std::vector<std::filesystem::path>> trashed;
        std::vector<std::filesystem::path> revealed;
        std::vector<std::string> pick_titles;
        std::vector<std::pair<OpenKind, std::optional<std::filesystem::path>>> open_dialogs;
        std::vector<int> exits;
        int main_runs = 0;  // work run through run_on_main
        int presents = 0;

        std::vector<Event> events_named(std::string_view name) const;
    };

    void emit(std::string_view event, std::string json) override;
    bool has_main_window() override;
    void present_main_window() override;
    void exit(int code) override;
    std::optional<std::filesystem::path> pick_folder(const std::string& title,
                                                     const std::optional<std::filesystem::path>& start) override;
    std::vector<std::filesystem::path> open_dialog(OpenKind kind,
                                                   const std::optional<std::filesystem::path>& start) override;
    // Runs the work at once on the calling thread (the tests have no event loop).
    void run_on_main(std::function<void()> work) override;
    std::vector<TrashFailure> trash(const std::vector<std::filesystem::path>& paths) override;
    tl::expected<void, std::string> reveal(const std::filesystem::path& path) override;
    void set_progress(std::optional<std::uint64_t> percent) override;
    std::optional<std::string> preferred_language() override;
    tl::expected<std::filesystem::path, std::string> config_folder() override;
    tl::expected<std::filesystem::path, std::string> log_folder() override;

    // Changes the script under the fake's lock.
    void script(const std::function<void(Script&)>& change);

    // A copy of what was recorded so far.
    Record record() const;
    std::vector<Event> events() const { return record().events; }
    std::vector<Event> events_named(std::string_view name) const { return record().events_named(name); }

    // Blocks until `done` holds for the record; checked again after every recorded call.
    void wait_until(const std::function<bool(const Record&)>& done) const;

private:
    template <typename Change>
    void note(Change change);

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Script script_;
    Record record_;
};

}  // namespace ravelbox::app
