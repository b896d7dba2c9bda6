#include "requests/requests.h"

namespace ravelbox::app {

void start_extract(const std::shared_ptr<Tasks>&, std::vector<std::filesystem::path>, bool, bool) {}

tl::expected<std::uint64_t, AppError> start_browse_extract(const std::shared_ptr<Tasks>&, std::string,
                                                           std::optional<Password>, std::string,
                                                           std::optional<std::vector<std::uint64_t>>,
                                                           std::optional<std::string>) {
    return tl::make_unexpected(AppError{"other", "not ready"});
}

nlohmann::ordered_json classified_path_json(const ClassifiedPath&) { return {}; }
std::vector<ClassifiedPath> classify_paths(const std::vector<std::string>&) { return {}; }
std::string display_name(const std::filesystem::path&) { return {}; }

}  // namespace ravelbox::app
