#include "formats/rar/rar_parallel_extract.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/memory_limit.h"
#include "formats/rar/rar_detached.h"

namespace ravelbox {
namespace {

struct WorkItem {
    const ArchiveEntry* entry = nullptr;
    std::filesystem::path path;
    std::unique_ptr<rar::RarDetachedEntry> data;  // none when `failure` is set
    std::optional<EngineError> failure;           // met while the data was made ready
    // The entry's own failure, kept by its worker and reported after the workers, in the
    // archive's order; `plain_issue`: as an issue of its own, not through entry_failed.
    std::optional<EngineError> issue;
    bool plain_issue = false;
};

// The decoder windows allocated at once stay within the memory limit: a worker whose window
// does not fit waits until others give theirs back. One window alone always fits (the walk
// checked each against the limit), so the job never waits on itself.
class WindowBudget {
public:
    explicit WindowBudget(std::uint64_t limit) : limit_(limit) {}

    void take(std::uint64_t n) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return holders_ == 0 || (used_ <= limit_ && n <= limit_ - used_); });
        used_ += n;
        ++holders_;
    }
    void give(std::uint64_t n) {
        {
            std::scoped_lock lock(mutex_);
            used_ -= n;
            --holders_;
        }
        freed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    std::uint64_t limit_;
    std::uint64_t used_ = 0;
    std::size_t holders_ = 0;
};

class WindowHold {
public:
    WindowHold(WindowBudget& budget, std::uint64_t n) : budget_(budget), n_(n) {
        if (n_ > 0) budget_.take(n_);
    }
    ~WindowHold() {
        if (n_ > 0) budget_.give(n_);
    }
    WindowHold(const WindowHold&) = delete;
    WindowHold& operator=(const WindowHold&) = delete;

private:
    WindowBudget& budget_;
    std::uint64_t n_;
};

// Data that could not be made ready: the sink still makes and drops the file, or leaves it
// alone when the conflict policy skips the entry, exactly as for data that fails at its start.
class FailedData final : public Reader {
public:
    IoResult<std::size_t> read(std::span<std::byte>) override {
        return tl::unexpected(IoError::invalid_data("RAR data"));
    }
};

// The workers start on the files while the walk still reads the headers after them: items are
// queued in the archive's order and taken in it. A deque keeps every item where it is as more
// are added, so a worker holds its item while the walk goes on.
struct Shared {
    explicit Shared(EntrySink& sink_) : sink(sink_) {}
    EntrySink& sink;
    WindowBudget budget{decoder_memory_limit()};
    std::atomic<bool> stop{false};

    std::mutex queue_lock;
    std::condition_variable queued;
    std::deque<WorkItem> items;
    std::size_t next = 0;
    bool walk_done = false;

    void push(WorkItem item) {
        {
            std::scoped_lock lock(queue_lock);
            items.push_back(std::move(item));
        }
        queued.notify_one();
    }
    void close() {
        {
            std::scoped_lock lock(queue_lock);
            walk_done = true;
        }
        queued.notify_all();
    }
    // The next item in order; none once the walk is done and every item taken, or the job stops.
    WorkItem* take() {
        std::unique_lock lock(queue_lock);
        queued.wait(lock, [&] { return next < items.size() || walk_done || stop.load(); });
        if (stop.load() || next >= items.size()) return nullptr;
        return &items[next++];
    }

    std::mutex first_error_lock;
    std::optional<EngineError> first_error;

    void fail(EngineError err) {
        {
            std::scoped_lock lock(first_error_lock);
            if (!first_error) first_error = std::move(err);
        }
        {
            std::scoped_lock lock(queue_lock);
            stop.store(true);
        }
        queued.notify_all();
    }
};

// The failures that are always the entry's own issue, whatever the sink makes of others.
bool issue_kind(const EngineError& err) {
    switch (err.kind()) {
    case EngineError::Kind::Corrupt:
    case EngineError::Kind::Unsupported:
    case EngineError::Kind::WrongPassword:
    case EngineError::Kind::Read: return true;
    default: return false;
    }
}

// A worker's decoder, kept from one file to the next: its window and PPMd model are set up once
// per worker rather than once per file, which on small files costs more than decoding them. It
// keeps its share of the memory budget while it is kept.
struct WorkerDecoder {
    std::optional<rar::RarDecodeStream> stream;
    std::optional<WindowHold> hold;
    std::uint64_t held = 0;

    rar::RarDecodeStream& ready_for(WindowBudget& budget, std::uint64_t window) {
        if (!stream || held < window) {
            // The old window goes before a larger one is asked for, so a worker never waits on
            // the budget while it holds some of it.
            stream.reset();
            hold.reset();
            held = 0;
            if (window > 0) {
                hold.emplace(budget, window);
                held = window;
            }
            stream.emplace(false);
        }
        return *stream;
    }
};

Result<CopyOutcome> write_item(Shared& shared, WorkItem& item, WorkerDecoder& decoder) {
    const ArchiveEntry& entry = *item.entry;
    const FileAttrs attrs{entry.mtime, entry.mode};
    if (item.failure) {
        FailedData data;
        const FileWrite how{attrs, std::nullopt, [&](IoError) { return *item.failure; }};
        return shared.sink.write_file(entry, item.path, data, how);
    }
    rar::RarDecodeStream& stream = decoder.ready_for(shared.budget, item.data->window);
    rar::RarDetachedReader data(std::move(*item.data), stream);
    item.data.reset();
    const FileWrite how{attrs, std::nullopt,
                        [&](IoError) { return rar_data_error(data.code(), entry.encrypted, data.feature()); }};
    auto written = shared.sink.write_file(entry, item.path, data, how);
    // A decoder left inside a file, or after damage, starts the next one afresh.
    if (data.started() && !data.finished()) decoder.stream.reset();
    return written;
}

void work(Shared& shared) {
    WorkerDecoder decoder;
    while (WorkItem* taken = shared.take()) {
        if (shared.sink.cancelled()) {
            shared.fail(EngineError::cancelled());
            return;
        }
        WorkItem& item = *taken;
        auto written = write_item(shared, item, decoder);
        if (written) continue;
        EngineError err = std::move(written.error());
        if (item.entry->encrypted && err.kind() == EngineError::Kind::PasswordRequired) {
            // Run without a password, an archive whose headers are plain still gives its plain
            // files; each encrypted one is an issue of its own.
            item.issue = std::move(err);
            item.plain_issue = true;
        } else if (issue_kind(err)) {
            item.issue = std::move(err);
        } else if (auto recorded = shared.sink.entry_failed(item.entry->path, std::move(err)); !recorded) {
            shared.fail(std::move(recorded.error()));
            return;
        }
    }
}

// The headers in order: folders and links made, files' data made ready and queued for the
// workers. A failure that ends the walk comes back after the files met before it are queued.
Result<void> walk(const ExtractRequest& in, EntrySink& sink, RarArchive& archive, Shared& shared) {
    const auto last = sink.last_selected_index();
    for (const ArchiveEntry& entry : in.entries) {
        if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        if (shared.stop.load()) return {};  // a worker's failure ends the job
        auto header = rar_read_header(archive);
        if (std::holds_alternative<RarEnd>(header)) break;
        if (const int* code = std::get_if<int>(&header)) {
            EngineError err = rar_failure(archive, *code);
            if (err.kind() != EngineError::Kind::Corrupt) return tl::unexpected(std::move(err));
            sink.add_issue("", "corrupt", error_message(err));
            return {};
        }
        if (last && entry.index > *last) break;
        bool processed = false;
        if (const auto path = destination_path(sink, entry)) {
            if (entry.kind == EntryKind::File) {
                WorkItem item;
                item.entry = &entry;
                item.path = *path;
                item.data = std::make_unique<rar::RarDetachedEntry>();
                const int code = rar::RARDetachData(archive.handle.get(), *item.data);
                processed = true;
                if (code != rar::ERAR_SUCCESS) {
                    item.data.reset();
                    const std::string feature = rar::RARUnsupportedFeature(archive.handle.get());
                    item.failure = archive.state->error ? rar_failure(archive, code)
                                                        : rar_data_error(code, entry.encrypted, feature);
                }
                const bool ends = item.failure && rar_failure_ends_job(*item.failure);
                shared.push(std::move(item));
                // The workers meet it in its turn; nothing after it is read.
                if (ends) return {};
            } else if (auto placed = place_rar_non_file(sink, entry, *path); !placed) {
                return placed;
            }
        }
        if (processed) continue;
        const int code = rar::RARProcessFileW(archive.handle.get(), rar::RAR_SKIP, nullptr, nullptr);
        if (code != rar::ERAR_SUCCESS || archive.state->error) return tl::unexpected(rar_failure(archive, code));
    }
    return {};
}

}  // namespace

Result<void> place_rar_non_file(EntrySink& sink, const ArchiveEntry& entry, const std::filesystem::path& path) {
    if ((entry.kind == EntryKind::Symlink || entry.kind == EntryKind::Hardlink) &&
        (!entry.link_target || entry.link_target->empty())) {
        sink.add_issue(entry.path, "corrupt", "link without target");
        return {};
    }
    if (auto made = make_non_file_entry(sink, entry, path); !made) return sink.entry_failed(entry.path, made.error());
    return {};
}

bool rar_failure_ends_job(const EngineError& err) {
    switch (err.kind()) {
    case EngineError::Kind::Cancelled:
    case EngineError::Kind::LimitExceeded:
    case EngineError::Kind::Write:
    case EngineError::Kind::Io: return true;
    default: return false;
    }
}

Result<void> extract_rar_in_parallel(const ExtractRequest& in, EntrySink& sink, RarArchive& archive, unsigned workers) {
    Shared shared(sink);
    Result<void> walked;
    {
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (unsigned t = 0; t < workers; ++t) {
            try {
                threads.emplace_back([&shared] { work(shared); });
            } catch (const std::system_error&) {
                break;
            }
        }
        walked = walk(in, sink, archive, shared);
        if (!walked && walked.error().kind() == EngineError::Kind::Cancelled) shared.fail(EngineError::cancelled());
        shared.close();
        // With no thread started, this one does the work once the walk is done.
        if (threads.empty()) work(shared);
    }
    // The entries' own failures, in the archive's order.
    for (WorkItem& item : shared.items) {
        if (!item.issue) continue;
        if (item.plain_issue) {
            sink.add_issue(item.entry->path, error_code(*item.issue), error_message(*item.issue));
        } else if (auto recorded = sink.entry_failed(item.entry->path, std::move(*item.issue)); !recorded) {
            if (!shared.first_error) shared.first_error = std::move(recorded.error());
        }
    }
    if (shared.first_error) return tl::unexpected(std::move(*shared.first_error));
    return walked;
}

}  // namespace ravelbox
