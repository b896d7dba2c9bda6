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
    // A path, its quotes and comma, and about 20 bytes of numbers and letters besides.
    std::size_t estimate = 256 + path.size() * 2;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        estimate += entries[i].path.size() + 24;
        in_order = in_order && entries[i].index == i;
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
    out += ",\"paths\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, entries[i].path);
    }
    out += "],\"kinds\":\"";
    for (const auto& e : entries) out += kind_letter(e.kind);
    out += "\",\"sizes\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        append_json_number(out, entries[i].size);
    }
    out += "],\"mtimes\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        append_mtime(out, entries[i].mtime);
    }
    out += "],\"locked\":\"";
    for (const auto& e : entries) out += e.encrypted ? '1' : '0';
    out += "\"}";
    return out;
}

}  // namespace ravelbox::app
