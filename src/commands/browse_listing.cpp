#include "commands/browse_listing.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json_writer.h"
#include "common/path_text.h"
#include "ravelbox/open.h"

namespace ravelbox::app {

namespace {

std::string_view kind_text(EntryKind kind) {
    switch (kind) {
    case EntryKind::File: return "file";
    case EntryKind::Dir: return "dir";
    case EntryKind::Symlink: return "symlink";
    case EntryKind::Hardlink: return "hardlink";
    default: return "other";
    }
}

std::string display_name_of(const std::string& path) {
    if (auto name = last_name_text(path)) return *name;
    return path_text(path);
}

// The listing's own members, up to and with `"damaged":...,`, the same in both forms.
void append_head(std::string& out, const std::string& path, const ArchiveListing& listing) {
    const bool encrypted = std::any_of(listing.entries.begin(), listing.entries.end(),
                                       [](const ArchiveEntry& e) { return e.encrypted; });
    out += "{\"path\":";
    append_json_string(out, path);
    out += ",\"name\":";
    append_json_string(out, display_name_of(path));
    out += ",\"format\":";
    append_json_string(out, format_display_name(listing.format, listing.compression));
    out += ",\"size\":";
    append_json_number(out, listing.source.size);
    out += ",\"encoding\":";
    append_json_string(out, encoding_label(listing.encoding));
    out += encrypted ? ",\"encrypted\":true" : ",\"encrypted\":false";
    out += ",\"damaged\":";
    if (listing.damaged) {
        append_json_string(out, *listing.damaged);
    } else {
        out += "null";
    }
    out += ',';
}

void append_mtime(std::string& out, const std::optional<std::int64_t>& mtime) {
    if (mtime) {
        append_json_number(out, *mtime);
    } else {
        out += "null";
    }
}

// Times up to 2^52 seconds from 1970 either way: a step between two of them stays within 2^53, the
// largest whole number the page's numbers hold exactly.
constexpr std::int64_t kLargestStepped = std::int64_t{1} << 52;

// How many leading bytes `text` shares with `before`, counting only ASCII: a byte count that is
// also the count of the page's text units, and never a cut inside a character.
std::size_t shared_ascii_prefix(std::string_view before, std::string_view text) {
    const std::size_t most = std::min(before.size(), text.size());
    std::size_t n = 0;
    while (n < most && before[n] == text[n] && static_cast<unsigned char>(text[n]) < 0x80) ++n;
    return n;
}

char kind_letter(EntryKind kind) {
    switch (kind) {
    case EntryKind::File: return 'f';
    case EntryKind::Dir: return 'd';
    case EntryKind::Symlink: return 's';
    case EntryKind::Hardlink: return 'h';
    default: return 'o';
    }
}

}  // namespace

std::string browse_listing_json(const std::string& path, const ArchiveListing& listing) {
    // About 90 bytes of keys and numbers per entry besides its path; one allocation in most cases.
    std::size_t estimate = 256 + path.size() * 2;
    for (const auto& e : listing.entries) estimate += e.path.size() + 96;

    std::string out;
    out.reserve(estimate);
    append_head(out, path, listing);
    out += "\"entries\":[";
    bool first = true;
    for (const auto& e : listing.entries) {
        out += first ? "{\"index\":" : ",{\"index\":";
        first = false;
        append_json_number(out, e.index);
        out += ",\"path\":";
        append_json_string(out, e.path);
        out += ",\"kind\":\"";
        out += kind_text(e.kind);
        out += "\",\"size\":";
        append_json_number(out, e.size);
        out += ",\"mtime\":";
        append_mtime(out, e.mtime);
        out += e.encrypted ? ",\"encrypted\":true}" : ",\"encrypted\":false}";
    }
    out += "]}";
    return out;
}

std::string browse_listing_packed(const std::string& path, const ArchiveListing& listing) {
    const auto& entries = listing.entries;
    bool in_order = true;
    bool small_times = true;
    // Each path's folder (its text up to and including its last "/"), numbered in order of first
    // use. Archives keep a folder's entries together: the previous entry's folder is tried first.
    std::vector<std::string_view> folders;
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    std::vector<std::uint32_t> folder_of(entries.size());
    // Each name less the ASCII beginning it shares with the name before it in its folder (a
    // folder's own entry keeps its whole name: the page places folders before it reads names).
    std::vector<std::string_view> last_name;  // by folder number
    std::vector<std::uint32_t> shared(entries.size());
    // The names' tails, their quotes and comma, and about 14 bytes of numbers and letters besides.
    std::size_t estimate = 256 + path.size() * 2;
    std::string_view last_folder;
    std::uint32_t last_number = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view text = entries[i].path;
        const std::string_view folder = text.substr(0, text.rfind('/') + 1);  // "" without a "/"
        if (i == 0 || folder != last_folder) {
            const auto [at, added] = numbers.try_emplace(folder, static_cast<std::uint32_t>(folders.size()));
            if (added) {
                folders.push_back(folder);
                last_name.emplace_back();
                estimate += folder.size() + 3;
            }
            last_folder = folder;
            last_number = at->second;
        }
        folder_of[i] = last_number;
        const std::string_view name = text.substr(folder.size());
        if (entries[i].kind != EntryKind::Dir) {
            shared[i] = static_cast<std::uint32_t>(std::min<std::size_t>(shared_ascii_prefix(last_name[last_number], name), UINT32_MAX));
        }
        last_name[last_number] = name;
        estimate += name.size() - shared[i] + 18;
        in_order = in_order && entries[i].index == i;
        small_times = small_times && (!entries[i].mtime || (*entries[i].mtime >= -kLargestStepped && *entries[i].mtime <= kLargestStepped));
    }
    std::string out;
    out.reserve(estimate);
    append_head(out, path, listing);
    out += "\"index\":";
    if (in_order) {
        out += "null";
    } else {
        out += '[';
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i) out += ',';
            append_json_number(out, entries[i].index);
        }
        out += ']';
    }
    // A path split at a "/" is written as the two halves would be on their own: "/" is never part
    // of a longer character, nor of a broken one, so the halves escape as the whole does.
    out += ",\"folders\":[";
    for (std::size_t k = 0; k < folders.size(); ++k) {
        if (k) out += ',';
        append_json_string(out, folders[k]);
    }
    out += "],\"folderSteps\":[";
    std::int64_t previous = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        append_json_number(out, std::int64_t{folder_of[i]} - previous);
        previous = folder_of[i];
    }
    out += "],\"names\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        // The name less its shared beginning: the path after its folder's text and that beginning.
        append_json_string(out, std::string_view(entries[i].path).substr(folders[folder_of[i]].size() + shared[i]));
    }
    out += "],\"shared\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        append_json_number(out, std::uint64_t{shared[i]});
    }
    out += "],\"kinds\":\"";
    for (const auto& e : entries) out += kind_letter(e.kind);
    out += "\",\"sizes\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        append_json_number(out, entries[i].size);
    }
    // Steps from one time to the next are exact in the page's numbers while every time is within
    // kLargestStepped; past that the times go as they are.
    out += small_times ? "],\"mtimeSteps\":[" : "],\"mtimes\":[";
    std::int64_t last = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        const auto& mtime = entries[i].mtime;
        if (!mtime || !small_times) {
            append_mtime(out, mtime);
            continue;
        }
        append_json_number(out, *mtime - last);
        last = *mtime;
    }
    out += "],\"locked\":\"";
    for (const auto& e : entries) out += e.encrypted ? '1' : '0';
    out += "\"}";
    return out;
}

}  // namespace ravelbox::app
