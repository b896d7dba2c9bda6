#include "tasks/task_name.h"

#include "common/path_text.h"
#include "ravelbox/rar_names.h"
#include "ravelbox/open.h"

namespace ravelbox::app {

std::string_view target_extension(CompressTarget target) {
    switch (target) {
    case CompressTarget::Zip: return "zip";
    case CompressTarget::SevenZ: return "7z";
    case CompressTarget::TarGz: return "tar.gz";
    case CompressTarget::TarXz: return "tar.xz";
    case CompressTarget::TarZst: return "tar.zst";
    case CompressTarget::TarBz2: return "tar.bz2";
    case CompressTarget::TarLz4: return "tar.lz4";
    case CompressTarget::TarBr: return "tar.br";
    case CompressTarget::Gz: return "gz";
    case CompressTarget::Xz: return "xz";
    case CompressTarget::Zst: return "zst";
    case CompressTarget::Bz2: return "bz2";
    case CompressTarget::Lz4: return "lz4";
    case CompressTarget::Br: return "br";
    }
    return "zip";
}

std::string task_display_name(const TaskJob& job) {
    if (const auto* extract = std::get_if<ExtractJob>(&job)) return last_name_text(extract->path).value_or("");
    const auto& options = std::get<CompressOptions>(job);
    const std::string stem = options.name ? *options.name : suggest_archive_name(options.inputs, options.target);
    return stem + "." + std::string(target_extension(options.target));
}

std::optional<std::filesystem::path> task_first_volume(const TaskJob& job) {
    const auto* extract = std::get_if<ExtractJob>(&job);
    if (extract == nullptr || extract->test || extract->indexes) return std::nullopt;
    if (auto source = discover_volumes(extract->path); source && source->volumes.size() >= 2) {
        return source->volumes.front();
    }
    return rar_first_volume_of(extract->path);
}

// "stem.partN.rar" leads to "stem.part1.rar", "stem.rNN" to "stem.rar", each only when that first
// volume exists; the engine's naming rules.
std::filesystem::path rar_first_volume_of(const std::filesystem::path& path) { return rar_first_volume(path); }

}  // namespace ravelbox::app
