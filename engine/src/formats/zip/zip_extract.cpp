#include "formats/zip/zip_extract.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/memory_limit.h"
#include "common/parallel_ranges.h"
#include "common/workers.h"
#include "common/path_text.h"
#include "formats/zip/zip_parsed.h"
#include "formats/zip/zip_reader.h"
#include "common/source.h"

namespace ravelbox {
namespace {

constexpr std::size_t kMaxLinkTarget = 4096;

// Items point at their destinations, worked out as text for every entry before the job starts;
// the thread that writes an item makes it a path, so that the cost of splitting a path into its
// components, and of freeing them, is spread over the workers.
struct ZipWorkItem {
    const ArchiveEntry* entry;
    std::string* place;
};

struct FolderItem {
    const ArchiveEntry* entry;
    std::string* place;
    FileAttrs attrs;
};

// A run of work items that share a parent folder, taken by one worker at a time. Workers then
// create files in different folders, instead of all queueing on the lock of the one folder that
// the archive's order has them in.
struct WorkRun {
    std::size_t begin;
    std::size_t end;
    // How many folder entries must be made before the run starts: every entry for the run's
    // folder or one above it, and for a path of the run itself.
    std::size_t folders_needed = 0;
};

// A run ends at a change of folder, or when it holds this many items or bytes, so that a large
// folder still spreads over the workers and no worker is left with a long tail.
constexpr std::size_t kRunItems = 64;
constexpr std::uint64_t kRunBytes = 8 << 20;
// Runs per worker at least, when the work is small: a few runs each keep the workers evenly busy.
constexpr std::size_t kRunsPerWorker = 4;

struct WorkerShared {
    WorkerShared(const std::optional<Password>& password_, JobProgress& progress_, EntrySink& sink_)
        : password(password_), progress(progress_), sink(sink_) {}

    std::atomic<bool> stop{false};
    std::vector<ZipWorkItem> work;
    std::vector<WorkRun> runs;
    std::atomic<std::size_t> next{0};
    // Folder entries made so far, in the archive's order; all of them once the job stops.
    std::atomic<std::size_t> folders_done{0};
    const std::optional<Password>& password;
    JobProgress& progress;
    EntrySink& sink;
    std::mutex first_error_lock;
    std::optional<EngineError> first_error;
};

// A failed read of entry data, as the entry's error.
EngineError read_failure(const EntrySink& sink, const ArchiveEntry& entry, IoError err) {
    if (sink.cancelled()) return EngineError::cancelled();
    if (auto limit = limit_exceeded_of(err)) return std::move(*limit);
    // Data that does not check out after decryption is how a wrong password shows.
    if (entry.encrypted && err.kind() == IoKind::InvalidData) return EngineError::wrong_password();
    return EngineError::read(std::move(err));
}

Result<void> extract_link(WorkerShared& shared, const ZipWorkItem& item, const std::filesystem::path& path,
                          Reader& data) {
    std::array<std::byte, kMaxLinkTarget> buf;
    auto n = data.read_up_to(buf);
    if (!n) return tl::unexpected(read_failure(shared.sink, *item.entry, n.error()));
    shared.sink.defer_symlink(item.entry->path, path, lossy_utf8(as_chars(std::span(buf).first(*n))));
    return {};
}

Result<void> extract_file(WorkerShared& shared, const ZipWorkItem& item, const std::filesystem::path& path,
                          const ZipEntryRecord& record, Reader& data) {
    const ArchiveEntry& entry = *item.entry;
    // The extended timestamp holds the modification time in UTC, more exactly than the MS-DOS one.
    FileAttrs attrs{entry.mtime, entry.mode};
    if (record.extended_mtime) attrs.mtime = static_cast<std::int64_t>(*record.extended_mtime);
    // The entry stream checks the CRC (or authentication code) before it reports the end, so a
    // damaged entry fails and its partial file is removed, never finished as good.
    const FileWrite how{attrs, std::nullopt,
                        [&sink = shared.sink, &entry](IoError err) { return read_failure(sink, entry, std::move(err)); }};
    auto written = shared.sink.write_file(entry, path, data, how);
    if (!written) return tl::unexpected(written.error());
    return {};
}

// Entry i of the work, written (or failed and recorded); false when the job ends.
bool extract_item(WorkerShared& shared, ZipReader& reader, const ZipWorkItem& item) {
    const ArchiveEntry& entry = *item.entry;
    const std::filesystem::path path(std::move(*item.place));
    Result<void> outcome;
    auto data = reader.open_entry(static_cast<std::size_t>(entry.index), shared.password, &shared.progress);
    if (!data) {
        outcome = tl::unexpected(shared.sink.cancelled() ? EngineError::cancelled() : zip_error(data.error()));
    } else if (entry.kind == EntryKind::Symlink) {
        outcome = extract_link(shared, item, path, **data);
    } else {
        outcome = extract_file(shared, item, path, reader.entries()[static_cast<std::size_t>(entry.index)], **data);
    }
    if (outcome) return true;
    auto fatal = shared.sink.entry_failed(entry.path, std::move(outcome.error()));
    if (fatal) return true;
    shared.stop.store(true);
    std::scoped_lock lock(shared.first_error_lock);
    if (!shared.first_error) shared.first_error = std::move(fatal.error());
    return false;
}

void zip_extract_worker(WorkerShared& shared, ZipReader& reader) {
    while (!shared.stop.load(std::memory_order_relaxed)) {
        const std::size_t r = shared.next.fetch_add(1);
        if (r >= shared.runs.size()) return;
        for (std::size_t done = shared.folders_done.load(); done < shared.runs[r].folders_needed;
             done = shared.folders_done.load())
            shared.folders_done.wait(done);
        if (shared.stop.load(std::memory_order_relaxed)) return;
        for (std::size_t i = shared.runs[r].begin; i < shared.runs[r].end; ++i) {
            if (!extract_item(shared, reader, shared.work[i])) return;
            if (shared.stop.load(std::memory_order_relaxed)) return;
        }
    }
}

// Makes the folder entries in the archive's order, as one thread before any file would, while
// the workers already write the files of folders that are ready (see WorkRun::folders_needed):
// making thousands of folders is mostly spent in the file system, one after another even on many
// threads. A fatal failure stops the job.
void make_folder_entries(WorkerShared& shared, std::vector<FolderItem>& folders) {
    for (FolderItem& folder : folders) {
        if (shared.stop.load(std::memory_order_relaxed)) break;
        auto made = shared.sink.make_folder(std::filesystem::path(std::move(*folder.place)), folder.attrs);
        if (!made) {
            if (auto recorded = shared.sink.entry_failed(folder.entry->path, std::move(made.error())); !recorded) {
                {
                    std::scoped_lock lock(shared.first_error_lock);
                    if (!shared.first_error) shared.first_error = std::move(recorded.error());
                }
                shared.stop.store(true);
                break;
            }
        }
        shared.folders_done.fetch_add(1);
        shared.folders_done.notify_all();
    }
    // Nothing waits for folders any more.
    shared.folders_done.store(std::numeric_limits<std::size_t>::max());
    shared.folders_done.notify_all();
}

// For each run, the folder entries it waits for. `folders_at` gives, for a path, one past the
// position of its last folder entry.
void plan_folder_needs(WorkerShared& shared, const std::unordered_map<std::string_view, std::size_t>& folders_at) {
    if (folders_at.empty()) return;
    const auto at = [&](std::string_view path) {
        const auto it = folders_at.find(path);
        return it == folders_at.end() ? std::size_t{0} : it->second;
    };
    std::string_view last_folder;
    std::size_t last_need = 0;
    bool have_last = false;
    for (WorkRun& run : shared.runs) {
        const std::string_view folder = rel_parent(*shared.work[run.begin].place);
        if (!have_last || folder != last_folder) {
            last_need = 0;
            for (std::string_view up = folder; !up.empty(); up = rel_parent(up)) last_need = std::max(last_need, at(up));
            last_folder = folder;
            have_last = true;
        }
        run.folders_needed = last_need;
        for (std::size_t i = run.begin; i < run.end; ++i)
            run.folders_needed = std::max(run.folders_needed, at(*shared.work[i].place));
    }
}

// Cuts the work into runs (see WorkRun). The folders are made by the workers, each by the first
// that needs it: made up front on one thread they held up every worker for a seventh of the job.
void plan_runs(WorkerShared& shared, std::size_t workers) {
    const std::size_t most = std::clamp<std::size_t>(shared.work.size() / (workers * kRunsPerWorker), 1, kRunItems);
    std::optional<std::string_view> folder;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < shared.work.size(); ++i) {
        const ZipWorkItem& item = shared.work[i];
        const std::string_view here = rel_parent(*item.place);
        const bool same_folder = folder && here == *folder;
        if (shared.runs.empty() || !same_folder || shared.runs.back().end - shared.runs.back().begin >= most ||
            bytes >= kRunBytes) {
            shared.runs.push_back({i, i});
            bytes = 0;
        }
        shared.runs.back().end = i + 1;
        bytes += item.entry->size;
        folder = here;
    }
}

}  // namespace

std::size_t zip_worker_count(std::size_t items, std::optional<unsigned> processors) {
    // A few small entries are written sooner by one worker than by starting threads.
    if (items < 4) return 1;
    return worker_count(items, processors.value_or(kProcessorsWhenUnknown));
}

Result<void> extract_zip(const ExtractRequest& in, EntrySink& sink) {
    WorkerShared shared(in.password, in.progress, sink);
    const unsigned processors = processors_for_process();
    // Where each entry goes, worked out on several threads: a path is split, checked and joined
    // for every entry, and on one thread that held up the workers for a sixth of a job of small
    // files. The places that come out as none are asked again in order below, so that what the
    // sink reports of them (an unsafe path) comes in the archive's order.
    std::vector<std::optional<std::string>> places(in.entries.size());
    for_each_range_in_parallel(in.entries.size(), worker_count(in.entries.size(), processors),
                               [&](std::size_t begin, std::size_t end) {
                                   for (std::size_t i = begin; i < end; ++i)
                                       places[i] = sink.destination(in.entries[i], Asking::Quietly);
                               });
    shared.work.reserve(in.entries.size());
    std::vector<FolderItem> folders;
    for (std::size_t i = 0; i < in.entries.size(); ++i) {
        const ArchiveEntry& entry = in.entries[i];
        std::optional<std::string>& place = places[i];
        if (!place) place = sink.destination(entry);
        if (!place) continue;
        switch (entry.kind) {
        case EntryKind::File:
        case EntryKind::Symlink: shared.work.push_back({&entry, &*place}); break;
        case EntryKind::Dir: folders.push_back({&entry, &*place, {entry.mtime, entry.mode}}); break;
        case EntryKind::Hardlink:
        case EntryKind::Other: sink.add_issue(entry.path, "unsupported", "special file"); break;
        }
    }
    if (shared.work.empty() && folders.empty()) return {};
    // The central directory the listing parsed, when it kept it; otherwise it is parsed again.
    const auto* kept = dynamic_cast<const ZipParsedArchive*>(in.parsed);
    auto first = kept ? open_source(in.source)
                            .map([&](std::unique_ptr<ByteSource> source) {
                                return ZipReader::over(kept->directory, std::move(source));
                            })
                            .map_error([](IoError err) { return EngineError::io(std::move(err)); })
                      : open_zip(in.source);
    if (!first) return tl::unexpected(first.error());
    // A folder takes the exact time of the extended timestamp, as a file does, over the MS-DOS
    // time with its two-second steps.
    for (FolderItem& folder : folders) {
        const auto index = static_cast<std::size_t>(folder.entry->index);
        if (index < first->size() && first->entries()[index].extended_mtime)
            folder.attrs.mtime = static_cast<std::int64_t>(*first->entries()[index].extended_mtime);
    }
    const std::size_t workers = zip_worker_count(shared.work.size(), processors);
    if (workers == 1 || shared.work.empty()) {
        make_folder_entries(shared, folders);
        if (shared.first_error) return tl::unexpected(std::move(*shared.first_error));
        if (shared.work.empty()) return {};
    }
    plan_runs(shared, workers);
    {
        std::unordered_map<std::string_view, std::size_t> folders_at;
        if (workers > 1)
            for (std::size_t i = 0; i < folders.size(); ++i) folders_at[*folders[i].place] = i + 1;
        plan_folder_needs(shared, folders_at);
    }
    std::vector<ZipReader> readers;
    readers.push_back(std::move(*first));
    while (readers.size() < workers) {
        auto source = open_source(in.source);
        if (!source) return tl::unexpected(EngineError::io(source.error()));
        readers.push_back(readers.front().share(std::move(*source)));
    }

    if (workers == 1) {
        zip_extract_worker(shared, readers.front());
    } else {
        std::vector<std::jthread> threads;
        threads.reserve(workers + 1);
        threads.emplace_back([&shared, &folders] { make_folder_entries(shared, folders); });
        // Each worker owns its reader, whose buffers are then freed on that thread as it ends.
        for (auto& reader : readers)
            threads.emplace_back([&shared, owned = std::move(reader)]() mutable { zip_extract_worker(shared, owned); });
    }
    if (shared.first_error) return tl::unexpected(std::move(*shared.first_error));
    return {};
}

}  // namespace ravelbox
