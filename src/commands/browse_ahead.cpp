#include "commands/browse_ahead.h"

#include <condition_variable>
#include <utility>

#include "common/phase_trace.h"
#include "ravelbox/detect.h"
#include "ravelbox/open.h"

namespace ravelbox::app {

struct BrowseAhead::Pending {
    std::string path;
    std::chrono::steady_clock::time_point began;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool claimed = false;  // taken by a request, or dropped
    // Empty once finished when the listing stopped unexpectedly.
    std::optional<tl::expected<ArchiveListing, EngineError>> result;
};

void BrowseAhead::claim(Pending& pending) {
    {
        std::scoped_lock lock(pending.mutex);
        pending.claimed = true;
    }
    pending.done.notify_all();
}

void BrowseAhead::drop(const std::shared_ptr<Pending>& pending) {
    std::scoped_lock lock(mutex_);
    if (kept_ == pending) kept_.reset();
}

BrowseAhead::Work BrowseAhead::begin(std::string path, std::optional<std::string> locale) {
    auto pending = std::make_shared<Pending>();
    pending->path = std::move(path);
    pending->began = std::chrono::steady_clock::now();
    std::shared_ptr<Pending> before;
    {
        std::scoped_lock lock(mutex_);
        before = std::exchange(kept_, pending);
    }
    if (before) claim(*before);
    Work work;
    work.linger = [self = weak_from_this(), pending, keep = keep_] {
        {
            std::unique_lock lock(pending->mutex);
            pending->done.wait_until(lock, pending->began + keep, [&] { return pending->claimed; });
        }
        if (auto owner = self.lock()) owner->drop(pending);
    };
    work.list = [pending, locale = std::move(locale)]() mutable {
        std::optional<tl::expected<ArchiveListing, EngineError>> result;
        trace_phase("listing ahead");
        try {
            ListingOptions options;  // the name encoding detected, no password
            options.locale = std::move(locale);
            if (auto detection = detect_path(pending->path)) {
                options.detection = std::move(*detection);
                JobProgress progress;  // nobody reads or cancels it
                result = open_archive(pending->path, options, progress);
            } else {
                result = tl::unexpected(std::move(detection.error()));
            }
        } catch (...) {
            result.reset();  // the request that takes it lists again, under its own guard
        }
        trace_phase("listed ahead");
        {
            std::scoped_lock lock(pending->mutex);
            pending->result = std::move(result);
            pending->finished = true;
        }
        pending->done.notify_all();
    };
    return work;
}

std::optional<tl::expected<ArchiveListing, EngineError>> BrowseAhead::take(const std::string& path, bool password_given,
                                                                           const std::optional<NameEncoding>& encoding) {
    std::shared_ptr<Pending> pending;
    {
        std::scoped_lock lock(mutex_);
        pending = std::exchange(kept_, nullptr);
    }
    if (!pending) return std::nullopt;
    if (password_given || encoding || pending->path != path || std::chrono::steady_clock::now() - pending->began > keep_) {
        claim(*pending);
        return std::nullopt;
    }
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->finished; });
    pending->claimed = true;
    auto result = std::move(pending->result);
    lock.unlock();
    pending->done.notify_all();
    return result;
}

}  // namespace ravelbox::app
