// The commands over a FakeShell and a steerable task queue, with a reply that a test can wait on
// and services that record what they were asked.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>

#include "commands/invoke_handler.h"
#include "support/queue_harness.h"

namespace ravelbox::test {

class TestReply final : public CallReply {
public:
    // `packed`: the reply takes a value in a packed form, as the page's does.
    explicit TestReply(bool packed = false) : packed_(packed) {}
    void ok(std::string json) override { answer(true, std::move(json)); }
    void err(std::string json) override { answer(false, std::move(json)); }
    bool takes_packed() const override { return packed_; }
    void ok_packed(std::string_view form, std::string json) override {
        {
            std::scoped_lock lock(mutex_);
            form_ = form;
        }
        answer(true, std::move(json));
    }
    // The form a packed answer came in; empty for a plain one.
    std::string form() {
        std::scoped_lock lock(mutex_);
        return form_;
    }

    // Blocks until the call is answered; returns {ok, json}.
    std::pair<bool, std::string> wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return answers_ > 0; });
        return {ok_, json_};
    }
    int answers() {
        std::scoped_lock lock(mutex_);
        return answers_;
    }

private:
    void answer(bool ok, std::string json) {
        {
            std::scoped_lock lock(mutex_);
            ++answers_;
            ok_ = ok;
            json_ = std::move(json);
        }
        cv_.notify_all();
    }
    const bool packed_;
    std::string form_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int answers_ = 0;
    bool ok_ = false;
    std::string json_;
};

struct CommandHarness : QueueHarness {
    CommandHarness() : ctx{shell, tasks, store, pool, {}} {
        ctx.services.mark_ready = [this] {
            std::scoped_lock lock(calls_mutex);
            ready = true;
            auto out = std::move(pending);
            pending.clear();
            return out;
        };
        ctx.services.mark_interacted = [this] { note("interacted"); };
        ctx.services.raise_main_window = [this] { shell.present_main_window(); };
        ctx.services.dispatch_open_paths = [this](std::vector<std::string> paths, bool fm) {
            note(std::string(fm ? "dispatch_fm" : "dispatch") + ":" + std::to_string(paths.size()));
        };
        ctx.services.start_extract = [this](std::vector<std::string>, bool) { note("start_extract"); };
        ctx.services.start_browse_extract = [this](BrowseExtractRequest r) -> tl::expected<std::uint64_t, AppError> {
            note("browse_extract:" + std::string(r.indexes ? std::to_string(r.indexes->size()) : "all"));
            return 42;
        };
        ctx.services.classify_paths = [this](const std::vector<std::string>&) {
            note("classify");
            return nlohmann::ordered_json::array();
        };
        ctx.services.trash_task = [this](std::uint64_t) { note("trash"); };
        ctx.services.show_pick = [this](PickKind, std::optional<std::string>, PickAnswer answer) {
            note("pick");
            answer(std::nullopt);
        };
    }
    ~CommandHarness() {
        // Jobs still on the pool finish before the queue goes.
    }

    // Calls the handler and waits for the answer; none when the name is not handled.
    std::optional<std::pair<bool, std::string>> call(std::string_view name, std::string_view body_json) {
        auto reply = std::make_shared<TestReply>();
        if (!invoke_handler_text(ctx, name, body_json, reply)) return std::nullopt;
        return reply->wait();
    }

    void note(std::string what) {
        std::scoped_lock lock(calls_mutex);
        calls.push_back(std::move(what));
    }
    std::vector<std::string> noted() {
        std::scoped_lock lock(calls_mutex);
        return calls;
    }

    std::mutex calls_mutex;
    std::vector<std::string> calls;
    std::vector<std::string> pending;
    bool ready = false;
    CommandPool pool;
    CommandContext ctx;
};

}  // namespace ravelbox::test
