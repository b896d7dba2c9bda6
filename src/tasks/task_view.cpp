/*
 * Turns queue entries and their live counters into the views sent out. progress_tick walks the
 * busy entries, refreshes the smoothed speed, decides whether an update is due, then takes a
 * snapshot and records it on the entry as the baseline for later ticks. Entries are changed in
 * place, so the call needs the queue's lock. overall_percent reads the same counters but keeps no
 * state, and the JSON functions work from finished views.
 */
#include "tasks/task_view.h"

#include <cmath>
#include <limits>

#include "common/json_text.h"

namespace ravelbox::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kEmitInterval = 250ms;
constexpr double kSampleSeconds = 0.4;
// The two weights add up to 1, so a steady rate leaves the speed unchanged; an old speed of 100
// and a new rate of 200 give 130.
constexpr double kNewWeight = 0.3;
constexpr double kOldWeight = 0.7;

}  // namespace

std::optional<std::uint64_t> eta_seconds(TaskStatus status, std::uint64_t done, std::uint64_t total, double speed) {
    // The negated comparison also turns away NaN. With 1000 bytes left at 300 per second, the
    // result below is 4, rounded up from 3.33.
    if (status != TaskStatus::Running || done >= total || !(speed > 1.0)) return std::nullopt;
    const double seconds = std::ceil(static_cast<double>(total - done) / speed);
    // 2^64 as a double: anything from there on does not fit.
    constexpr double kLimit = 18446744073709551616.0;
    // Casting a double that does not fit the integer is undefined, so the limit is tested before
    // the cast.
    if (!(seconds < kLimit)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(seconds);
}

Task task_snapshot(const TaskEntry& entry) {
    const JobProgress& progress = *entry.progress;
    Task view;
    view.id = entry.id;
    view.kind = task_kind(entry.job);
    view.name = entry.name;
    view.status = entry.status;
    // The relaxed loads are separate, so done and total may come from slightly different moments;
    // eta_seconds checks done >= total before it subtracts.
    view.done = progress.done.load(std::memory_order_relaxed);
    view.total = progress.total.load(std::memory_order_relaxed);
    view.files_done = progress.files_done.load(std::memory_order_relaxed);
    view.files_total = progress.files_total.load(std::memory_order_relaxed);
    view.eta = eta_seconds(entry.status, view.done, view.total, entry.speed);
    // Outside Running, speed and current keep their defaults, even if the entry still holds an old
    // speed.
    if (entry.status == TaskStatus::Running) {
        view.speed = entry.speed;
        view.current = progress.current();
    }
    view.wrong_password = entry.wrong_password;
    view.error = entry.error;
    view.result = entry.result;
    view.dest = entry.dest;
    view.partial = is_partial(entry.job);
    view.trashed = entry.trashed;
    view.can_trash = is_whole_extraction(entry.job) && entry.status == TaskStatus::Done && !entry.trashed &&
                     !entry.trash_in_flight &&
                     !entry.sources.empty();
    return view;
}

void record_emitted(TaskEntry& entry, const Task& view, Instant now) {
    // Copies the view's numbers rather than the live counters, so progress made after the snapshot
    // still counts as unsent.
    entry.emitted_status = view.status;
    entry.emitted_done = view.done;
    entry.emitted_files_done = view.files_done;
    entry.emitted_at = now;
}

nlohmann::ordered_json serialize_task_issues(const std::vector<JobIssue>& issues) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& issue : issues) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["path"] = issue.path;
        item["code"] = issue.code;
        item["detail"] = issue.detail;
        out.push_back(std::move(item));
    }
    return out;
}

nlohmann::ordered_json serialize_task_result(const std::optional<TaskResult>& result) {
    // A missing result becomes JSON null; a result without issues has an empty array.
    if (!result) return nullptr;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["files"] = result->files;
    out["dirs"] = result->dirs;
    out["bytes"] = result->bytes;
    out["bytes_out"] = result->bytes_out;
    out["skipped"] = result->skipped;
    out["failed"] = result->failed;
    out["output"] = result->output;
    out["issues"] = serialize_task_issues(result->issues);
    return out;
}

nlohmann::ordered_json task_to_json(const Task& task) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = task.id;
    out["kind"] = std::string(task_kind_text(task.kind));
    out["name"] = task.name;
    out["status"] = std::string(task_status_text(task.status));
    out["done"] = task.done;
    out["total"] = task.total;
    out["files_done"] = task.files_done;
    out["files_total"] = task.files_total;
    // JSON has no form for infinity or NaN.
    if (std::isfinite(task.speed)) {
        out["speed"] = task.speed;
    } else {
        out["speed"] = nullptr;
    }
    if (task.eta) {
        out["eta"] = *task.eta;
    } else {
        out["eta"] = nullptr;
    }
    out["current"] = task.current;
    out["wrong_password"] = task.wrong_password;
    out["error"] = serialize_task_error(task.error);
    out["result"] = serialize_task_result(task.result);
    out["dest"] = task.dest;
    out["partial"] = task.partial;
    out["trashed"] = task.trashed;
    out["can_trash"] = task.can_trash;
    return out;
}

std::string serialize_task(const Task& task) { return compact_json(task_to_json(task)); }

std::vector<Task> progress_tick(std::vector<TaskEntry>& entries, Instant now) {
    std::vector<Task> due;
    for (auto& entry : entries) {
        if (!is_busy(entry.status)) continue;
        const std::uint64_t done = entry.progress->done.load(std::memory_order_relaxed);
        const std::uint64_t files_done = entry.progress->files_done.load(std::memory_order_relaxed);
        const double elapsed =
            now > entry.sample_at ? std::chrono::duration<double>(now - entry.sample_at).count() : 0.0;

        if (entry.status == TaskStatus::Running && elapsed >= kSampleSeconds) {
            // A counter that went down counts as no movement; unsigned subtraction would wrap to a
            // huge number.
            const std::uint64_t moved = done > entry.sample_done ? done - entry.sample_done : 0;
            const double rate = static_cast<double>(moved) / elapsed;
            // A speed of exactly 0 has nothing to smooth: the next sample is taken as it is.
            entry.speed = entry.speed == 0.0 ? rate : kNewWeight * rate + kOldWeight * entry.speed;
            // The baseline moves only when a sample is taken, so ticks closer than 0.4 seconds add
            // up to one interval.
            entry.sample_at = now;
            entry.sample_done = done;
        }

        bool emit = entry.status != entry.emitted_status;
        if (!emit && (done != entry.emitted_done || files_done != entry.emitted_files_done)) {
            // A clock that went backwards counts as not yet.
            emit = now >= entry.emitted_at && now - entry.emitted_at >= kEmitInterval;
        }
        // Waiting loses nothing: the emitted values stay as they were, so a later tick on the busy
        // task sees the difference again.
        if (!emit) continue;
        Task view = task_snapshot(entry);
        record_emitted(entry, view, now);
        due.push_back(std::move(view));
    }
    return due;
}

std::optional<std::uint64_t> overall_percent(const std::vector<TaskEntry>& entries) {
    bool busy = false;
    // In 64 bits the product with 100 would overflow from a sum of about 1.8e17 on.
    unsigned __int128 done_sum = 0;
    unsigned __int128 total_sum = 0;
    for (const auto& entry : entries) {
        if (!is_busy(entry.status)) continue;
        busy = true;
        const std::uint64_t done = entry.progress->done.load(std::memory_order_relaxed);
        const std::uint64_t total = entry.progress->total.load(std::memory_order_relaxed);
        // The cap keeps a task past its total from hiding another's remaining work: 120 of 100 and
        // 0 of 100 give 50, not 60.
        done_sum += std::min(done, total);
        total_sum += total;
    }
    if (!busy) return std::nullopt;
    if (total_sum == 0) return 0;
    return static_cast<std::uint64_t>(done_sum * 100 / total_sum);
}

}  // namespace ravelbox::app
