#include "tasks/task_name.h"

#include "common/path_text.h"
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

// The engine keeps its own copy of these naming rules private; this one follows the same rules:
// "stem.partN.rar" leads to "stem.part1.rar" (same digit count), "stem.rNN" to "stem.rar", in
// either case only when that first volume exists as a regular file.
std::filesystem::path rar_first_volume_of(const std::filesystem::path& path) {
    if (!path.has_filename()) return path;
    const std::string name = path.filename().native();
    std::string lower = name;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    const auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    const auto regular = [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::is_regular_file(p, ec);
    };
    std::optional<std::filesystem::path> first;
    if (lower.ends_with(".rar")) {
        const std::size_t body = lower.size() - 4;
        const std::size_t part = lower.rfind(".part", body);
        if (part != std::string::npos && part + 5 < body && digits(std::string_view(lower).substr(part + 5, body - part - 5))) {
            const std::size_t width = body - part - 5;
            std::string one(width, '0');
            one.back() = '1';
            first = path.parent_path() / (name.substr(0, part + 5) + one + name.substr(body));
        }
    } else if (lower.size() > 4 && lower.compare(lower.size() - 4, 2, ".r") == 0 &&
               digits(std::string_view(lower).substr(lower.size() - 2))) {
        first = path.parent_path() / (name.substr(0, name.size() - 4) + ".rar");
    }
    return first && regular(*first) ? *first : path;
}

}  // namespace ravelbox::app
