#include "formats/rar/rar_volumes.h"

#include <sys/stat.h>

#include <vector>

#include "formats/rar/rar_headers.h"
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

// Where a new-style volume number stands: the last run of digits before the name's extension,
// whatever text comes before it (name.part07.rar, name.000.rar, v1.2.003.rar).
struct VolumeNumber {
    std::size_t at = 0;      // first digit
    std::size_t width = 0;   // digits in the run
    std::size_t dot = 0;     // where the extension begins
};

std::optional<VolumeNumber> volume_number(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const auto digit = [&](std::size_t i) { return name[i] >= '0' && name[i] <= '9'; };
    std::size_t end = dot;
    while (end > 0 && !digit(end - 1)) --end;
    if (end == 0) return std::nullopt;
    std::size_t at = end;
    while (at > 0 && digit(at - 1)) --at;
    return VolumeNumber{at, end - at, dot};
}

// A run of decimal digits counted up by one, keeping its width unless every digit was a nine.
std::string counted_up(std::string digits) {
    for (std::size_t i = digits.size(); i-- > 0;) {
        if (digits[i] != '9') {
            ++digits[i];
            return digits;
        }
        digits[i] = '0';
    }
    return "1" + digits;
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

// The header flags of a RAR volume file; none when it is not one we can read.
std::optional<rar::RarArchiveFlags> volume_flags(const std::filesystem::path& path) {
    auto opened = rar::RarVolumeReader::open(path);
    const auto* reader = std::get_if<rar::RarVolumeReader>(&opened);
    if (reader == nullptr) return std::nullopt;
    return reader->flags();
}

// The first volume of a set numbered without ".part" (name.001.rar, v1.2.003.rar): the same name
// numbered 0, or else 1. Such a name may as well be a whole archive of its own, so the headers
// must agree: the given file a later volume of a new-style set, the candidate its first.
std::optional<std::filesystem::path> numbered_first_volume(const std::filesystem::path& folder, const std::string& name) {
    const auto number = volume_number(name);
    if (!number || ascii_lower(name.substr(number->dot)) != ".rar") return std::nullopt;
    const std::string digits = name.substr(number->at, number->width);
    const std::size_t significant = digits.find_first_not_of('0');
    if (significant == std::string::npos) return std::nullopt;  // numbered 0: the first already
    const auto given = volume_flags(folder / name);
    if (!given || !given->volume || !given->new_numbering || given->first_volume) return std::nullopt;
    const bool is_one = significant == digits.size() - 1 && digits.back() == '1';
    for (const std::uint64_t n : {0, 1}) {
        if (n == 1 && is_one) break;
        const std::filesystem::path candidate =
            folder / (name.substr(0, number->at) + padded(n, number->width) + name.substr(number->at + number->width));
        if (!regular_file(candidate)) continue;
        const auto flags = volume_flags(candidate);
        if (flags && flags->volume && flags->new_numbering && flags->first_volume) return candidate;
    }
    return std::nullopt;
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
        return path;
    }
    if (auto found = numbered_first_volume(folder, path.filename().native())) return *found;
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

    // The archive says how its volumes are numbered; one that cannot be read is taken by its name.
    // These are the files a clean extraction hands to the Trash, so a file only named like the
    // next volume is taken only when its headers make it one (or hide, like the first's, what
    // it is): never another archive that happens to be numbered one higher.
    const auto first_flags = volume_flags(first);
    if (first_flags && !first_flags->headers_encrypted && !first_flags->volume) return {first};
    const bool new_numbering = first_flags ? first_flags->new_numbering : part_number(name).has_value();
    const auto later_volume = [&](const std::filesystem::path& candidate) {
        if (!regular_file(candidate)) return false;
        if (!first_flags) return true;
        const auto flags = volume_flags(candidate);
        if (!flags) return false;
        if (flags->headers_encrypted) return first_flags->headers_encrypted;
        return flags->volume && !flags->first_volume;
    };

    std::vector<std::filesystem::path> volumes{first};
    // A set of more than a few thousand volumes is not plausible; the cap keeps a crafted folder
    // from holding this loop.
    while (volumes.size() < 100000) {
        const auto own = rar::next_volume_name(volumes.back(), new_numbering);
        const auto lower = rar::next_volume_name(volumes.back(), new_numbering, true);
        if (own && later_volume(*own)) volumes.push_back(*own);
        else if (lower && later_volume(*lower)) volumes.push_back(*lower);
        else break;
    }
    return volumes;
}

namespace rar {

std::optional<std::filesystem::path> next_volume_name(const std::filesystem::path& volume, bool new_numbering, bool lower) {
    const std::string name = volume.filename().native();
    const std::filesystem::path folder = volume.parent_path();
    if (new_numbering) {
        if (const auto number = volume_number(name)) {
            // Every volume after the first ends in ".rar", a self-extracting first one too.
            const std::string extension = name.substr(number->dot + 1);
            const std::string next_extension = ascii_lower(extension) == "rar" ? extension : like_case(extension, "rar");
            std::string before = name.substr(0, number->at);
            std::string between = name.substr(number->at + number->width, number->dot - number->at - number->width);
            std::string after = next_extension;
            if (lower) {
                if (ascii_lower(before).ends_with(".part")) before = before.substr(0, before.size() - 5) + ".part";
                between = ascii_lower(between);
                after = ascii_lower(after);
            }
            return folder / (before + counted_up(name.substr(number->at, number->width)) + between + "." + after);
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
