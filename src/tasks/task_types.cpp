/*
 * Turns the enums into fixed texts, classifies jobs, and folds the two engine report types into
 * one TaskResult.
 */
#include "tasks/task_types.h"

#include "common/path_text.h"

namespace ravelbox::app {

std::string_view task_kind_text(TaskKind kind) {
    switch (kind) {
    case TaskKind::Extract: return "extract";
    case TaskKind::Test: return "test";
    case TaskKind::Compress: return "compress";
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // about a missing case.
    return "extract";
}

std::string_view task_status_text(TaskStatus status) {
    switch (status) {
    case TaskStatus::Queued: return "queued";
    case TaskStatus::Opening: return "opening";
    case TaskStatus::NeedPassword: return "need_password";
    case TaskStatus::Running: return "running";
    case TaskStatus::Done: return "done";
    case TaskStatus::Failed: return "failed";
    case TaskStatus::Cancelled: return "cancelled";
    }
    return "queued";
}

TaskKind task_kind(const TaskJob& job) {
    // The test flag decides alone: a test with chosen indexes is still Test, while is_partial is
    // true for it.
    if (const auto* extract = std::get_if<ExtractJob>(&job)) return extract->test ? TaskKind::Test : TaskKind::Extract;
    return TaskKind::Compress;
}

bool is_partial(const TaskJob& job) {
    const auto* extract = std::get_if<ExtractJob>(&job);
    return extract != nullptr && extract->indexes.has_value();
}

bool is_whole_extraction(const TaskJob& job) {
    const auto* extract = std::get_if<ExtractJob>(&job);
    return extract != nullptr && !extract->test && !extract->indexes.has_value();
}

TaskResult task_result(const JobReport& report) {
    // Values are matched by position, so their order must follow TaskResult's fields; the 0 fills
    // bytes_out.
    return TaskResult{report.files, report.dirs, report.bytes, 0, report.skipped, report.failed,
                      path_text(report.output), report.issues};
}

TaskResult task_result(const CompressReport& report) {
    // Here the 0 fills failed.
    return TaskResult{report.files, report.dirs, report.bytes, report.bytes_out, report.skipped, 0,
                      path_text(report.output), report.issues};
}

}  // namespace ravelbox::app
