#include "commands/browse_listing.h"

#include <algorithm>
#include <string_view>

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

}  // namespace

std::string browse_listing_json(const std::string& path, const ArchiveListing& listing) {
    const bool encrypted = std::any_of(listing.entries.begin(), listing.entries.end(),
                                       [](const ArchiveEntry& e) { return e.encrypted; });
    // About 90 bytes of keys and numbers per entry besides its path; one allocation in most cases.
    std::size_t estimate = 256 + path.size() * 2;
    for (const auto& e : listing.entries) estimate += e.path.size() + 96;

    std::string out;
    out.reserve(estimate);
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
    out += ",\"entries\":[";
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
        if (e.mtime) {
            append_json_number(out, *e.mtime);
        } else {
            out += "null";
        }
        out += e.encrypted ? ",\"encrypted\":true}" : ",\"encrypted\":false}";
    }
    out += "]}";
    return out;
}

}  // namespace ravelbox::app
