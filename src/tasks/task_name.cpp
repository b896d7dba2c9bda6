/*
 * Both functions choose by which alternative the job variant holds, and only read the job.
 */
#include "tasks/task_name.h"

#include "common/path_text.h"
#include "ravelbox/open.h"

namespace ravelbox::app {

std::string task_display_name(const TaskJob& job) {
    if (const auto* extract = std::get_if<ExtractJob>(&job)) return last_name_text(extract->path).value_or("");
    // TaskJob has just two alternatives, so past the check above this get cannot throw.
    const auto& options = std::get<CompressOptions>(job);
    const std::string stem = options.name ? *options.name : suggest_archive_name(options.inputs, options.target);
    // A stem of "photos" with the extension "zip" gives "photos.zip".
    return stem + "." + std::string(compress_target_extension(options.target));
}

std::optional<std::filesystem::path> task_first_volume(const TaskJob& job) {
    const auto* extract = std::get_if<ExtractJob>(&job);
    if (extract == nullptr || extract->test || extract->indexes) return std::nullopt;
    return first_volume(extract->path);
}

}  // namespace ravelbox::app
