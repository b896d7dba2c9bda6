// What a task is: the job it does, its status, its outcome, and the queue's record of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/app_error.h"
#include "ravelbox/compress.h"
#include "ravelbox/extract.h"
#include "ravelbox/password.h"
#include "ravelbox/progress.h"
#include "tasks/reply_channel.h"

namespace ravelbox::app {

// An extraction or a test of one archive.
struct ExtractJob {
    std::filesystem::path path;
    std::string encoding = "auto";                  // a name-encoding label; "auto" detects
    std::optional<std::filesystem::path> dest;      // a destination fixed by the request
    std::optional<Password> password;
    std::optional<std::vector<std::uint64_t>> indexes;  // entries chosen in the browse view
    bool test = false;                              // check only, write nothing
    bool ask_dest = false;                          // ask even when a destination is fixed
    // What the request that queued the job detected the path as; opening uses it while the
    // archive's files are unchanged.
    std::optional<PathDetection> detection;
};

using TaskJob = std::variant<ExtractJob, CompressOptions>;

enum class TaskKind : std::uint8_t { Extract, Test, Compress };

enum class TaskStatus : std::uint8_t {
    Queued = 0,
    Opening = 1,
    NeedPassword = 2,
    Running = 3,
    Done = 4,
    Failed = 5,
    Cancelled = 6,
};

std::string_view task_kind_text(TaskKind kind);
std::string_view task_status_text(TaskStatus status);
// Queued to running: the task has not ended.
inline bool is_live(TaskStatus s) { return s <= TaskStatus::Running; }
// Opening or running: the task holds one of the two worker slots.
inline bool is_busy(TaskStatus s) { return s == TaskStatus::Opening || s == TaskStatus::Running; }

TaskKind task_kind(const TaskJob& job);
// An extraction of entries chosen in the browse view.
bool is_partial(const TaskJob& job);
// An extraction of the whole archive that writes files (what the Trash may follow).
bool is_whole_extraction(const TaskJob& job);

// The outcome of a task that ended well.
struct TaskResult {
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t bytes = 0;
    std::uint64_t bytes_out = 0;  // compressions only
    std::uint64_t skipped = 0;
    std::uint64_t failed = 0;     // extractions only
    std::string output;           // the folder or archive written, as text
    std::vector<JobIssue> issues;
    bool operator==(const TaskResult&) const = default;
};

TaskResult task_result(const JobReport& report);
TaskResult task_result(const CompressReport& report);

using TaskOutcome = std::variant<TaskResult, AppError>;

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

// The queue's record of one task; guarded by the queue's lock.
struct TaskEntry {
    std::uint64_t id = 0;
    TaskJob job;
    std::string name;
    TaskStatus status = TaskStatus::Queued;
    // Shared with the worker and the engine's threads; lives as long as its last holder.
    std::shared_ptr<JobProgress> progress = std::make_shared<JobProgress>();
    std::string dest;
    std::vector<std::filesystem::path> sources;
    std::optional<std::filesystem::path> first_volume;
    std::optional<ReplySender> password_reply;
    std::optional<AppError> error;
    std::optional<TaskResult> result;
    double speed = 0;
    Instant sample_at{};
    std::uint64_t sample_done = 0;
    Instant emitted_at{};
    TaskStatus emitted_status = TaskStatus::Queued;
    std::uint64_t emitted_done = 0;
    std::uint64_t emitted_files_done = 0;
    bool from_file_manager = false;
    bool wrong_password = false;
    bool trashed = false;
    // The archive's files are on their way to the Trash; the view offers no Trash meanwhile.
    bool trash_in_flight = false;
    // Some of the archive's files went to the Trash by an earlier request that could not move
    // them all.
    bool trash_partly = false;
};

}  // namespace ravelbox::app
