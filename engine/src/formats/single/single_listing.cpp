#include "formats/single/single_listing.h"

#include <algorithm>
#include <array>

#include "streams/filter_stage.h"
#include "common/source_reader.h"
#include "common/source.h"

namespace ravelbox {

namespace {

bool ends_with_ignoring_ascii_case(std::string_view text, std::string_view suffix) {
    if (suffix.size() > text.size()) return false;
    const std::string_view tail = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(tail[i]) != lower(suffix[i])) return false;
    }
    return true;
}

// The name the stream's file goes by: the file's own, or for a numbered volume set
// ("notes.txt.gz.001", "notes.txt.gz.002", ...) the first volume's without its number.
std::string stream_file_name(const ArchiveSource& source) {
    std::string name = lossy_utf8(source.volumes.front().filename().native());
    const auto dot = name.rfind('.');
    const bool numbered = source.volumes.size() > 1 && dot != std::string::npos && dot + 1 < name.size() &&
                          std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                                      [](char c) { return c >= '0' && c <= '9'; });
    if (numbered) name.resize(dot);
    return name;
}

}  // namespace

std::string stream_entry_name(std::string_view archive_file_name, StreamCompression compression) {
    const std::string suffix = "." + std::string(short_name(compression));
    // ".gz" alone is not cut to an empty name.
    if (archive_file_name.size() > suffix.size() && ends_with_ignoring_ascii_case(archive_file_name, suffix)) {
        return std::string(archive_file_name.substr(0, archive_file_name.size() - suffix.size()));
    }
    return std::string(archive_file_name) + ".out";
}

Result<RawListing> list_stream(const ArchiveSource& source, StreamCompression compression, JobProgress& progress) {
    auto opened = open_source(source);
    if (!opened) return tl::make_unexpected(EngineError::io(std::move(opened.error())));
    auto decoder = open_filter_stage(std::move(*opened), compression, {&progress, false, false});
    if (!decoder) return tl::make_unexpected(corrupt_or_cancelled(progress, std::move(decoder.error())));
    // One byte proves the stream is of this kind and starts sound; an empty stream passes.
    std::array<std::byte, 1> first{};
    if (auto read = (*decoder)->read(first); !read) {
        return tl::make_unexpected(corrupt_or_cancelled(progress, std::move(read.error())));
    }

    RawEntry entry;
    entry.name = EntryName::utf8(stream_entry_name(stream_file_name(source), compression));
    entry.kind = EntryKind::File;
    entry.size = 0;
    entry.packed_size = source.size;
    RawListing listing;
    listing.entries.push_back(std::move(entry));
    return listing;
}

}  // namespace ravelbox
