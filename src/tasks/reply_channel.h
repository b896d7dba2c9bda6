// The channel on which a task waiting for a password gets its answer: one receiver (the task's
// worker), a sending end kept in the task's entry. A password or its absence travels; a sending
// end dropped without sending reads as an absence.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "ravelbox/password.h"

namespace ravelbox::app {

using PasswordAnswer = std::optional<Password>;

namespace detail {
struct ReplyState {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<PasswordAnswer> answers;
    bool sender_open = true;
    bool receiver_open = true;
};
}  // namespace detail

class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ReplySender(const ReplySender&) = delete;
    ReplySender& operator=(const ReplySender&) = delete;
    ~ReplySender() { close(); }

    // Never blocks. False when the receiver is gone; the answer is then dropped (and wiped).
    bool send(PasswordAnswer answer) {
        if (!state_) return false;
        {
            std::scoped_lock lock(state_->mutex);
            if (!state_->receiver_open) return false;
            state_->answers.push_back(std::move(answer));
        }
        state_->arrived.notify_one();
        return true;
    }

private:
    void close() {
        if (!state_) return;
        {
            std::scoped_lock lock(state_->mutex);
            state_->sender_open = false;
        }
        state_->arrived.notify_one();
        state_.reset();
    }
    std::shared_ptr<detail::ReplyState> state_;
};

class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState> state) : state_(std::move(state)) {}
    ReplyReceiver(ReplyReceiver&&) noexcept = default;
    ReplyReceiver(const ReplyReceiver&) = delete;
    ReplyReceiver& operator=(const ReplyReceiver&) = delete;
    ~ReplyReceiver() {
        if (!state_) return;
        std::scoped_lock lock(state_->mutex);
        state_->receiver_open = false;
        state_->answers.clear();
    }

    // Waits for the next answer; a closed sending end with nothing left gives an absence.
    PasswordAnswer receive() {
        std::unique_lock lock(state_->mutex);
        state_->arrived.wait(lock, [&] { return !state_->answers.empty() || !state_->sender_open; });
        if (state_->answers.empty()) return std::nullopt;
        PasswordAnswer answer = std::move(state_->answers.front());
        state_->answers.pop_front();
        return answer;
    }

private:
    std::shared_ptr<detail::ReplyState> state_;
};

inline std::pair<ReplySender, ReplyReceiver> reply_channel() {
    auto state = std::make_shared<detail::ReplyState>();
    return {ReplySender(state), ReplyReceiver(state)};
}

}  // namespace ravelbox::app
