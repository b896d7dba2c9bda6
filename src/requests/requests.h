// Requests that turn paths into tasks, or into records for the page. They hold no state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "error/app_error.h"
#include "ravelbox/password.h"
#include "tasks/tasks.h"

namespace ravelbox::app {

// Queues one extraction (or test) per path the engine accepts as an archive, and sends a
// "not_archive" notice for each other path. Without test and with dest_mode "ask", asks once for
// the whole batch, starting in the first archive's folder; a dismissed question queues nothing.
// Blocks while the question is open: never call it on the main thread. A picker that cannot be
// shown is logged and queues nothing.
void start_extract(const std::shared_ptr<Tasks>& tasks, std::vector<std::filesystem::path> paths,
                   bool from_file_manager, bool test);

// Queues the extraction the browse view asks for and returns its task id. An empty `indexes`
// (present, nothing chosen) is refused with "nothing_selected"; an empty `dest` counts as none.
tl::expected<std::uint64_t, AppError> start_browse_extract(const std::shared_ptr<Tasks>& tasks, std::string path,
                                                           std::optional<Password> password, std::string encoding,
                                                           std::optional<std::vector<std::uint64_t>> indexes,
                                                           std::optional<std::string> dest);

// One path of the compress dialog, described.
struct ClassifiedPath {
    std::string path;  // exactly as given
    std::string name;  // display_name of the path
    bool is_dir = false;
    bool is_archive = false;  // never probed for a folder
    bool operator==(const ClassifiedPath&) const = default;
};

// {"path", "name", "is_dir", "is_archive"} in that order.
nlohmann::ordered_json classified_path_json(const ClassifiedPath& item);

// Each path that exists (links followed), in the order given; the others are left out.
std::vector<ClassifiedPath> classify_paths(const std::vector<std::string>& paths);

// The path's last plain component as text; the whole path as text when it has none ("", "/", a
// path ending in ".."). Invalid UTF-8 becomes U+FFFD.
std::string display_name(const std::filesystem::path& path);

}  // namespace ravelbox::app
