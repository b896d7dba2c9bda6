#include "requests/requests.h"

#include <system_error>

#include "common/path_text.h"
#include "ravelbox/detect.h"
#include "tasks/run_task.h"

namespace ravelbox::app {

void start_extract(const std::shared_ptr<Tasks>& tasks, std::vector<std::filesystem::path> paths,
                   bool from_file_manager, bool test) {
    // Each path is detected here, once; its job carries the detection to the opening.
    std::vector<std::pair<std::filesystem::path, PathDetection>> archives;
    std::vector<std::filesystem::path> rest;
    for (auto& path : paths) {
        if (auto detection = detect_path(path)) {
            archives.emplace_back(std::move(path), std::move(*detection));
        } else {
            rest.push_back(std::move(path));
        }
    }

    for (const auto& path : rest) emit_notice(*tasks, "not_archive", last_name_text(path).value_or(""));
    if (archives.empty()) return;

    std::optional<std::filesystem::path> dest;
    if (!test && get_settings(tasks->settings()).dest_mode == DestMode::Ask) {
        std::optional<std::filesystem::path> start;
        if (std::filesystem::path parent = archives.front().first.parent_path(); !parent.empty()) start = std::move(parent);
        try {
            dest = ask_destination(*tasks, start);
        } catch (...) {
            // A picker that cannot be shown is not the user's answer; the failure is logged and
            // nothing is queued, as nothing was chosen.
            error_from_panic(std::current_exception());
            return;
        }
        if (!dest) return;
    }

    for (auto& [archive, detection] : archives) {
        ExtractJob job;
        job.path = std::move(archive);
        job.detection = std::move(detection);
        job.dest = dest;
        job.test = test;
        add_task(tasks, std::move(job), from_file_manager);
    }
}

tl::expected<std::uint64_t, AppError> start_browse_extract(const std::shared_ptr<Tasks>& tasks, std::string path,
                                                           std::optional<Password> password, std::string encoding,
                                                           std::optional<std::vector<std::uint64_t>> indexes,
                                                           std::optional<std::string> dest) {
    // The password is a Password, so it is wiped however this returns.
    if (indexes && indexes->empty()) return tl::make_unexpected(AppError{"nothing_selected", "no entries were chosen"});
    ExtractJob job;
    job.path = std::move(path);
    job.encoding = std::move(encoding);
    if (dest && !dest->empty()) job.dest = std::filesystem::path(std::move(*dest));
    job.password = std::move(password);
    job.indexes = std::move(indexes);
    return add_task(tasks, std::move(job), false);
}

nlohmann::ordered_json classified_path_json(const ClassifiedPath& item) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["path"] = item.path;
    out["name"] = item.name;
    out["is_dir"] = item.is_dir;
    out["is_archive"] = item.is_archive;
    return out;
}

std::vector<ClassifiedPath> classify_paths(const std::vector<std::string>& paths) {
    std::vector<ClassifiedPath> out;
    for (const auto& text : paths) {
        const std::filesystem::path path(text);
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status)) continue;
        ClassifiedPath item;
        item.path = text;
        item.name = display_name(path);
        item.is_dir = std::filesystem::is_directory(status);
        item.is_archive = !item.is_dir && probe_archive(path);
        out.push_back(std::move(item));
    }
    return out;
}

std::string display_name(const std::filesystem::path& path) {
    if (auto name = last_name_text(path)) return *name;
    return path_text(path);
}

}  // namespace ravelbox::app
