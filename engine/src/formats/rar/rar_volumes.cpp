#include "formats/rar/rar_volumes.h"

#include <sys/stat.h>

#include <vector>

#include "ravelbox/error.h"

namespace ravelbox {
namespace {

std::string ascii_lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (const char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool regular_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string padded(std::uint64_t n, std::size_t width) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// Where ".part" + digits stands before a final ".rar": (position of ".part", digit count).
std::optional<std::pair<std::size_t, std::size_t>> part_number(const std::string& name) {
    const std::string lower = ascii_lower(name);
    if (!lower.ends_with(".rar")) return std::nullopt;
    const std::size_t body = lower.size() - 4;
    const std::size_t part = lower.rfind(".part", body);
    if (part == std::string::npos || part + 5 > body) return std::nullopt;
    if (!all_digits(std::string_view(lower).substr(part + 5, body - part - 5))) return std::nullopt;
    return std::pair{part, body - part - 5};
}

// The candidate in the name's own case, then with the parts we wrote in lower case.
std::optional<std::filesystem::path> first_existing(const std::filesystem::path& folder, const std::string& own,
                                                    const std::string& lower) {
    if (regular_file(folder / own)) return folder / own;
    if (lower != own && regular_file(folder / lower)) return folder / lower;
    return std::nullopt;
}

// Keeps the case of the letters we replace: "PART"/"RAR" stay upper case in the own-case form.
std::string like_case(std::string_view model, std::string_view lower) {
    std::string out(lower);
    for (std::size_t i = 0; i < out.size() && i < model.size(); ++i)
        if (model[i] >= 'A' && model[i] <= 'Z' && out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
    return out;
}

}  // namespace

std::filesystem::path rar_first_volume(const std::filesystem::path& path) {
    if (!path.has_filename()) return path;
    const std::string name = lossy_utf8(path.filename().native());
    const std::string lower = ascii_lower(name);
    const std::filesystem::path folder = path.parent_path();
    if (const auto part = part_number(name)) {
        const auto [at, width] = *part;
        const std::string stem = name.substr(0, at);
        const std::string tail = ".part" + padded(1, width) + ".rar";
        const std::string own = stem + like_case(name.substr(at, 5), ".part") + padded(1, width) +
                                like_case(name.substr(name.size() - 4), ".rar");
        if (auto found = first_existing(folder, own, stem + tail)) return *found;
        return path;
    }
    if (lower.size() > 4 && lower[lower.size() - 4] == '.' && lower[lower.size() - 3] == 'r' &&
        all_digits(std::string_view(lower).substr(lower.size() - 2))) {
        const std::string stem = name.substr(0, name.size() - 4);
        const std::string own = stem + like_case(name.substr(name.size() - 4, 2), ".rar");
        if (auto found = first_existing(folder, own, stem + ".rar")) return *found;
    }
    return path;
}

std::optional<RarVolumeWalker> rar_volume_walker(const std::filesystem::path& volume) {
    const std::string name = lossy_utf8(volume.filename().native());
    const auto part = part_number(name);
    if (!part || part->second > 65535) return std::nullopt;
    RarVolumeWalker w;
    w.folder = volume.parent_path();
    w.name = name;
    w.stem_length = part->first;
    w.digits = static_cast<std::uint16_t>(part->second);
    return w;
}

std::optional<std::filesystem::path> rar_volume_name(RarVolumeWalker& w) {
    if (w.finished) return std::nullopt;
    const std::uint32_t n = w.next++;
    const std::string stem = w.name.substr(0, std::min(w.stem_length, w.name.size()));
    const std::string own_part = w.name.size() >= w.stem_length + 5 ? like_case(w.name.substr(w.stem_length, 5), ".part")
                                                                    : std::string(".part");
    const std::string own_ext = w.name.size() >= 4 ? like_case(w.name.substr(w.name.size() - 4), ".rar") : ".rar";
    const std::string own = stem + own_part + padded(n, w.digits) + own_ext;
    if (auto found = first_existing(w.folder, own, stem + ".part" + padded(n, w.digits) + ".rar")) return found;
    w.finished = true;
    return std::nullopt;
}

std::vector<std::filesystem::path> rar_set_volumes(const std::filesystem::path& volume) {
    const std::filesystem::path first = rar_first_volume(volume);
    if (!first.has_filename()) return {first};
    const std::string name = lossy_utf8(first.filename().native());
    if (!ascii_lower(name).ends_with(".rar")) return {first};

    if (auto walker = rar_volume_walker(first)) {
        std::vector<std::filesystem::path> volumes;
        // A set of more than a few thousand volumes is not plausible; the cap keeps a crafted
        // folder from holding this loop.
        while (volumes.size() < 100000) {
            auto next = rar_volume_name(*walker);
            if (!next) break;
            volumes.push_back(std::move(*next));
        }
        if (!volumes.empty()) return volumes;
    }

    std::vector<std::filesystem::path> volumes{first};
    const std::filesystem::path folder = first.parent_path();
    const std::string stem = name.substr(0, name.size() - 4);
    for (std::uint64_t n = 0; n <= 99; ++n) {
        std::filesystem::path next = folder / (stem + ".r" + padded(n, 2));
        if (!regular_file(next)) break;
        volumes.push_back(std::move(next));
    }
    return volumes;
}

namespace rar {

std::optional<std::filesystem::path> next_volume_name(const std::filesystem::path& volume, bool new_numbering, bool lower) {
    const std::string name = volume.filename().native();
    const std::filesystem::path folder = volume.parent_path();
    if (new_numbering) {
        if (const auto part = part_number(name)) {
            const auto [at, width] = *part;
            if (width > 18) return std::nullopt;
            const std::uint64_t n = std::stoull(name.substr(at + 5, width)) + 1;
            std::string next = name.substr(0, at) + name.substr(at, 5) + padded(n, width) + name.substr(name.size() - 4);
            if (lower) next = name.substr(0, at) + ".part" + padded(n, width) + ".rar";
            return folder / next;
        }
    }
    // name.rar, then name.r00 ... name.r99, name.s00 ...
    if (name.size() < 4 || name[name.size() - 4] != '.') return std::nullopt;
    const std::string ext = ascii_lower(name.substr(name.size() - 3));
    const std::string stem = name.substr(0, name.size() - 3);
    std::string next;
    if (ext == "rar") {
        next = "r00";
    } else if (ext[0] >= 'r' && ext[0] < 'z' && all_digits(ext.substr(1))) {
        const int n = std::stoi(ext.substr(1)) + 1;
        next = n > 99 ? std::string(1, static_cast<char>(ext[0] + 1)) + "00" : std::string(1, ext[0]) + padded(static_cast<std::uint64_t>(n), 2);
    } else {
        return std::nullopt;
    }
    if (!lower) next = like_case(name.substr(name.size() - 3), next);
    return folder / (stem + next);
}

}  // namespace rar
}  // namespace ravelbox
