/*
 * Finds the files on disk that belong to one archive. archive_sources takes the listing's own
 * volumes when there are at least two, and otherwise sends a RAR to rar_sources, which builds
 * candidate names from the first volume and probes them in order until one is missing. Numbered
 * parts are tried first, then the .rNN style, and the result holds at least one path either way.
 */
#include "tasks/task_sources.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include "ravelbox/error.h"
#include "tasks/task_name.h"

namespace ravelbox::app {
namespace {

bool regular_file(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts; a failing stat ends the
    // probing just as a gap does.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ascii_lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string zero_padded(unsigned n, std::size_t width) {
    std::string digits = std::to_string(n);
    // Padding never shortens: at width 1, volume 10 is still "10"; at width 2, volume 7 is "07".
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

// The name of volume n of a ".partN.rar" set: `stem` as the user wrote it, ".part", n padded to
// the width the set uses, ".rar".
std::filesystem::path part_volume(const std::filesystem::path& folder, const std::string& stem, unsigned n,
                                  std::size_t width) {
    return folder / (stem + ".part" + zero_padded(n, width) + ".rar");
}

}  // namespace

std::vector<std::filesystem::path> rar_sources(const std::filesystem::path& path) {
    const std::filesystem::path first = rar_first_volume_of(path);
    if (!first.has_filename()) return {first};
    const std::string name = lossy_utf8(first.filename().native());
    const std::string lower = ascii_lower(name);
    const std::filesystem::path folder = first.parent_path();
    if (!lower.ends_with(".rar")) return {first};

    const std::size_t body = lower.size() - 4;
    const std::size_t part = lower.rfind(".part", body);
    // Lowercasing keeps every byte's position, so offsets found in lower also cut name.
    // "Movie.part01.rar" has body 12 and part 5, which gives the digits "01", width 2 and the stem
    // "Movie".
    if (part != std::string::npos && part + 5 < body && all_digits(std::string_view(lower).substr(part + 5, body - part - 5))) {
        const std::size_t width = body - part - 5;
        const std::string stem = name.substr(0, part);
        std::vector<std::filesystem::path> volumes;
        // A set of more than a few thousand volumes is not plausible; the cap keeps a crafted
        // folder from holding this loop.
        for (unsigned n = 1; n < 100000; ++n) {
            std::filesystem::path volume = part_volume(folder, stem, n, width);
            if (!regular_file(volume)) break;
            volumes.push_back(std::move(volume));
        }
        // When not even volume 1 is found under the rebuilt name, the code below still returns the
        // first file itself.
        if (!volumes.empty()) return volumes;
    }

    std::vector<std::filesystem::path> volumes{first};
    const std::string stem = name.substr(0, name.size() - 4);
    for (unsigned n = 0; n <= 99; ++n) {
        std::filesystem::path volume = folder / (stem + ".r" + zero_padded(n, 2));
        if (!regular_file(volume)) break;
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::vector<std::filesystem::path> archive_sources(const ArchiveListing& listing) {
    if (listing.source.volumes.size() >= 2) return listing.source.volumes;
    if (listing.format == ArchiveFormat::Rar) return rar_sources(listing.source.path);
    return {listing.source.path};
}

}  // namespace ravelbox::app
