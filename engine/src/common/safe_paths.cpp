#include "common/safe_paths.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "ravelbox/error.h"

namespace ravelbox {

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    const auto tail = s.substr(s.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (ascii_lower(tail[i]) != suffix[i]) return false;
    return true;
}

}  // namespace

std::optional<PathRefusal> split_entry_path(std::string_view path, std::vector<std::string_view>& out) {
    out.clear();
    if (const auto nul = path.find('\0'); nul != std::string_view::npos) path = path.substr(0, nul);
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const auto piece = path.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (out.empty()) return PathRefusal::Unsafe;
            out.pop_back();
            continue;
        }
        // A drive prefix only counts at the start of what is kept so far.
        if (piece.size() == 2 && is_ascii_letter(piece[0]) && piece[1] == ':' && out.empty()) continue;
        out.push_back(piece);
    }
    if (out.empty()) return PathRefusal::Empty;
    return std::nullopt;
}

tl::expected<std::vector<std::string>, PathRefusal> sanitize_entry_path(std::string_view path) {
    std::vector<std::string_view> parts;
    if (auto refused = split_entry_path(path, parts)) return tl::unexpected(*refused);
    return std::vector<std::string>(parts.begin(), parts.end());
}

bool is_junk_path(std::span<const std::string_view> components) {
    if (components.empty()) return false;
    static constexpr std::array<std::string_view, 6> kAnywhere = {
        "__MACOSX", ".Trashes", ".fseventsd", ".Spotlight-V100", ".TemporaryItems", ".DocumentRevisions-V100"};
    for (const auto& c : components)
        for (const auto junk : kAnywhere)
            if (c == junk) return true;
    const std::string_view last = components.back();
    if (last == ".DS_Store" || last == "Thumbs.db" || last == "desktop.ini") return true;
    return last.size() >= 2 && last.starts_with("._");
}

std::string numbered_name(std::string_view name, std::uint32_t n) {
    static constexpr std::array<std::string_view, 6> kCompound = {".tar.gz",  ".tar.bz2", ".tar.xz",
                                                                  ".tar.zst", ".tar.lz4", ".tar.lzma"};
    std::size_t split = name.size();
    bool found = false;
    for (const auto ending : kCompound) {
        if (name.size() > ending.size() && ends_with_ascii_nocase(name, ending)) {
            split = name.size() - ending.size();
            found = true;
            break;
        }
    }
    if (!found) {
        const auto dot = name.rfind('.');
        if (dot != std::string_view::npos && dot != 0 && name.size() - dot <= 8) split = dot;
    }
    std::string out(name.substr(0, split));
    out += ' ';
    out += std::to_string(n);
    out += name.substr(split);
    return out;
}

std::filesystem::path renamed_path(const std::filesystem::path& path, std::uint32_t n) {
    const std::string name = lossy_utf8(path.filename().native());
    return path.parent_path() / numbered_name(name, n);
}

bool path_taken(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    // Names that cannot exist as asked are left to the creation, which reports them properly.
    return errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;
}

std::filesystem::path unique_name(const std::filesystem::path& folder, std::string_view name) {
    auto candidate = folder / name;
    if (!path_taken(candidate)) return candidate;
    // A folder that cannot be examined at all would make every name look taken; the creation
    // that follows reports that failure, so the search stops at the same bound as for files.
    for (std::uint32_t n = 2; n < 10000; ++n) {
        candidate = folder / numbered_name(name, n);
        if (!path_taken(candidate)) return candidate;
    }
    return candidate;
}

}  // namespace ravelbox
