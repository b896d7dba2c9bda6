#include "platform/fake_shell.h"

namespace ravelbox::app {

template <typename Change>
void FakeShell::note(Change change) {
    {
        std::scoped_lock lock(mutex_);
        change(record_);
    }
    changed_.notify_all();
}

std::vector<FakeShell::Event> FakeShell::Record::events_named(std::string_view name) const {
    std::vector<Event> out;
    for (const auto& event : events) {
        if (event.name == name) out.push_back(event);
    }
    return out;
}

void FakeShell::emit(std::string_view event, std::string json) {
    note([&](Record& r) { r.events.push_back({std::string(event), std::move(json)}); });
}

bool FakeShell::has_main_window() {
    std::scoped_lock lock(mutex_);
    return script_.main_window;
}

void FakeShell::present_main_window() {
    note([](Record& r) { ++r.presents; });
}

void FakeShell::exit(int code) {
    note([&](Record& r) { r.exits.push_back(code); });
}

std::optional<std::filesystem::path> FakeShell::pick_folder(const std::string& title,
                                                            const std::optional<std::filesystem::path>&) {
    std::optional<std::filesystem::path> answer;
    {
        std::scoped_lock lock(mutex_);
        if (!script_.picked.empty()) {
            answer = std::move(script_.picked.front());
            script_.picked.pop_front();
        }
    }
    note([&](Record& r) { r.pick_titles.push_back(title); });
    return answer;
}

std::vector<std::filesystem::path> FakeShell::open_dialog(OpenKind kind,
                                                         const std::optional<std::filesystem::path>& start) {
    std::vector<std::filesystem::path> answer;
    {
        std::scoped_lock lock(mutex_);
        if (!script_.opened.empty()) {
            answer = std::move(script_.opened.front());
            script_.opened.pop_front();
        }
    }
    note([&](Record& r) { r.open_dialogs.emplace_back(kind, start); });
    return answer;
}

void FakeShell::run_on_main(std::function<void()> work) {
    work();
    note([](Record& r) { ++r.main_runs; });
}

std::vector<TrashFailure> FakeShell::trash(const std::vector<std::filesystem::path>& paths) {
    std::optional<std::string> failure;
    std::map<std::filesystem::path, std::string> refused;
    std::optional<std::filesystem::path> into;
    std::shared_future<void> gate;
    {
        std::scoped_lock lock(mutex_);
        failure = script_.trash_failure;
        refused = script_.trash_refused;
        into = script_.trash_into;
        gate = script_.trash_gate;
    }
    note([&](Record& r) { r.trashed.push_back(paths); });
    if (gate.valid()) gate.wait();
    std::vector<TrashFailure> failures;
    for (const auto& path : paths) {
        if (failure) {
            failures.push_back({path, *failure});
        } else if (auto it = refused.find(path); it != refused.end()) {
            failures.push_back({path, it->second});
        } else if (into) {
            std::error_code ec;
            std::filesystem::rename(path, *into / path.filename(), ec);
            if (ec) failures.push_back({path, ec.message()});
        }
    }
    return failures;
}

tl::expected<void, std::string> FakeShell::reveal(const std::filesystem::path& path) {
    std::optional<std::string> failure;
    {
        std::scoped_lock lock(mutex_);
        failure = script_.reveal_failure;
    }
    note([&](Record& r) { r.revealed.push_back(path); });
    if (failure) return tl::unexpected(*failure);
    return {};
}

void FakeShell::set_progress(std::optional<std::uint64_t> percent) {
    note([&](Record& r) { r.progress.push_back(percent); });
}

std::optional<std::string> FakeShell::preferred_language() {
    std::scoped_lock lock(mutex_);
    return script_.language;
}

tl::expected<std::filesystem::path, std::string> FakeShell::config_folder() {
    std::scoped_lock lock(mutex_);
    return script_.config;
}

tl::expected<std::filesystem::path, std::string> FakeShell::log_folder() {
    std::scoped_lock lock(mutex_);
    return script_.logs;
}

void FakeShell::script(const std::function<void(Script&)>& change) {
    std::scoped_lock lock(mutex_);
    change(script_);
}

FakeShell::Record FakeShell::record() const {
    std::scoped_lock lock(mutex_);
    return record_;
}

void FakeShell::wait_until(const std::function<bool(const Record&)>& done) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done(record_); });
}

}  // namespace ravelbox::app
