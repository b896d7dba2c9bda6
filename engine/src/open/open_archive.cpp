// Opening an archive: its volumes, its format, its entries, and their names as text.
#include "ravelbox/open.h"

#include <sys/stat.h>

#include <system_error>

#include "ravelbox/detect.h"
#include "formats/format_table.h"
#include "names/name_encoding.h"
#include "open/list_entries.h"
#include "common/source_stamp.h"
#include "common/huge_pages.h"
#include "common/source.h"

namespace ravelbox {

std::string format_display_name(ArchiveFormat format, std::optional<StreamCompression> compression) {
    return format_display_name(format_row(format), compression);
}

std::filesystem::path first_volume(const std::filesystem::path& path) {
    if (auto source = discover_volumes(path); source && source->volumes.size() >= 2) return source->volumes.front();
    for (const FormatRow& row : format_rows()) {
        if (!row.first_volume) continue;
        if (auto first = row.first_volume(path); first != path) return first;
    }
    return path;
}

namespace {

// The path's volumes; a folder is refused before anything is opened, and metadata that cannot
// be read is left to volume discovery, which reports why.
Result<ArchiveSource> discover_source(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return tl::make_unexpected(EngineError::not_archive());
    auto discovered = discover_volumes(path);
    if (!discovered) return tl::make_unexpected(EngineError::io(std::move(discovered.error())));
    return std::move(*discovered);
}

}  // namespace

Result<PathDetection> detect_path(const std::filesystem::path& path) {
    struct stat st {};
    // A pipe, a socket or a terminal holds no archive, and reading one may wait for ever.
    if (::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISCHR(st.st_mode)))
        return tl::make_unexpected(EngineError::not_archive());
    auto source = discover_source(path);
    if (!source) return tl::make_unexpected(std::move(source.error()));
    // Taken before anything is read, so that a change while detecting shows when it is used.
    auto stamp = stamp_source(*source);
    auto detected = detect_format(*source);
    if (!detected) return tl::make_unexpected(std::move(detected.error()));
    return PathDetection{*detected, std::move(stamp)};
}

Result<ArchiveListing> open_archive(const std::filesystem::path& path, const ListingOptions& options,
                                    JobProgress& progress) {
    auto discovered = discover_source(path);
    if (!discovered) return tl::make_unexpected(std::move(discovered.error()));
    ArchiveSource source = std::move(*discovered);
    // Taken before anything is read, so that a change while listing shows at extraction too.
    auto stamp = stamp_source(source);

    progress.done.store(0);
    progress.total.store(source.size);
    progress.files_done.store(0);
    progress.files_total.store(0);

    // A detection the caller carries stands while the files are the ones it looked at.
    const bool known = options.detection && options.detection->stamp && stamp && *options.detection->stamp == *stamp;
    auto detected = known ? Result<Detected>(options.detection->detected) : detect_format(source);
    if (!detected) return tl::make_unexpected(std::move(detected.error()));
    source.offset = detected->offset;

    auto listed = list_entries(source, detected->format, detected->compression, options.password, progress);
    if (!listed) return tl::make_unexpected(std::move(listed.error()));

    ArchiveListing listing;
    listing.password = options.password;
    if (options.encoding) {
        listing.encoding = *options.encoding;
        listing.encoding_given = true;
    } else {
        listing.encoding = choose_name_encoding(listed->entries, options.locale);
        listing.encoding_given = false;
    }

    EntryNameDecoder names(listing.encoding, listing.encoding_given);
    listing.entries.reserve(listed->entries.size());
    prefer_huge_pages(listing.entries.data(), listing.entries.capacity() * sizeof(ArchiveEntry));
    for (std::size_t i = 0; i < listed->entries.size(); ++i) {
        const RawEntry& raw = listed->entries[i];
        ArchiveEntry& entry = listing.entries.emplace_back();
        std::string decoded = names.decode(raw.name);
        entry.kind = raw.kind;
        entry.encrypted = raw.encrypted;
        if (raw.dir_if_decoded_ends_in_backslash && decoded.ends_with('\\')) {
            entry.kind = EntryKind::Dir;
            entry.encrypted = false;  // folders are never marked
        }
        entry.path = clean_entry_path(std::move(decoded), raw.backslashes);
        if (raw.link_target) entry.link_target = names.decode(*raw.link_target);
        entry.index = i;
        entry.mtime = raw.mtime;
        entry.mode = raw.mode;
        entry.size = raw.size;
        entry.packed_size = raw.packed_size;
        entry.unsafe_name = raw.unsafe_name;
    }

    listing.volumes = listed->volumes.empty() ? source.volumes : std::move(listed->volumes);
    listing.source = std::move(source);
    listing.raw_entries = std::move(listed->entries);
    listing.damaged = std::move(listed->damaged);
    listing.format = listed->format.value_or(detected->format);
    listing.compression = detected->compression;
    if (stamp && listed->parsed) {
        listing.parsed = std::move(listed->parsed);
        listing.parsed_stamp = std::move(stamp);
    }
    return listing;
}

}  // namespace ravelbox
