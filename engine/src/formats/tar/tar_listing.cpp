#include "formats/tar/tar_listing.h"

#include <memory>

#include "streams/filter_stage.h"
#include "streams/stream_cache.h"
#include "streams/xz_block_cache.h"
#include "formats/tar/tar_reader.h"
#include "common/source_reader.h"
#include "common/source.h"

namespace ravelbox {

namespace {

EntryKind kind_of(const TarEntry& entry) {
    // Writers from before the directory type marked a directory by the slash ending its name, on
    // an entry typed as a regular file; reading it as a file would put a file where the
    // directory's members belong.
    const char type = entry.type_flag;
    if ((type == '\0' || type == '0' || type == '7') && entry.path.ends_with('/')) return EntryKind::Dir;
    switch (type) {
    case '\0': case '0': case '7': case 'S': return EntryKind::File;
    case '1': return EntryKind::Hardlink;
    case '2': return EntryKind::Symlink;
    case '5': return EntryKind::Dir;
    default: return EntryKind::Other;
    }
}

RawEntry raw_entry(const TarEntry& entry) {
    RawEntry raw;
    raw.kind = kind_of(entry);
    raw.name = entry_name_from_bytes(entry.path);
    // Header fields and long-name records end a name at its first NUL; an extended header gives
    // the path's length, so a NUL there is inside the name.
    raw.unsafe_name = entry.path.find('\0') != std::string::npos;
    if ((raw.kind == EntryKind::Symlink || raw.kind == EntryKind::Hardlink) && !entry.link_name.empty())
        raw.link_target = entry_name_from_bytes(entry.link_name);
    // Only files carry a size; a sparse file lists with its expanded size.
    if (raw.kind == EntryKind::File) {
        raw.size = entry.size;
        raw.packed_size = entry.size;
    }
    raw.mtime = entry.mtime;
    raw.mode = entry.mode;
    return raw;
}

Result<RawListing> list_with(TarReader& reader, JobProgress& progress) {
    RawListing listing;
    for (;;) {
        auto entry = reader.next();
        if (!entry) {
            EngineError err = corrupt_or_cancelled(progress, entry.error());
            if (err.kind() == EngineError::Kind::Cancelled || listing.entries.empty()) return tl::unexpected(err);
            listing.damaged = error_message(err);
            return listing;
        }
        if (*entry == nullptr) return listing;
        listing.entries.push_back(raw_entry(**entry));
    }
}

}  // namespace

EntryKind tar_entry_kind(const TarEntry& entry) { return kind_of(entry); }

bool tar_first_header_reads(const ArchiveSource& source, std::optional<StreamCompression> compression) {
    auto bytes = open_source(source);
    if (!bytes) return false;
    auto stream = open_filter_stage(std::move(*bytes), compression, {});
    if (!stream) return false;
    std::array<std::byte, tar::kBlockSize> block{};
    const auto got = (*stream)->read_up_to(block);
    return got && *got == block.size() && tar::checksum_matches(block);
}

Result<RawListing> list_tar(const ArchiveSource& source, std::optional<StreamCompression> compression,
                            JobProgress& progress) {
    auto bytes = open_source(source);
    if (!bytes) return tl::unexpected(EngineError::io(bytes.error()));
    if (!compression) {
        TarReader reader(**bytes);
        return list_with(reader, progress);
    }
    // An .xz file of several blocks is decoded on several threads straight into the cache; when
    // the cache gives up on the way, the listing is made again by decoding in order.
    if (compression == StreamCompression::Xz && worth_caching(compression)) {
        if (auto blocks = open_xz_block_reader(source, progress, true)) {
            TarReader reader(*blocks);
            auto listing = list_with(reader, progress);
            if (!blocks->cache_given_up() || progress.cancelled()) {
                if (listing && !listing->damaged) listing->parsed = blocks->finish();
                return listing;
            }
        }
    }
    // A slow codec decodes on a thread of its own, so that parsing and caching never hold it up.
    auto decoder = open_filter_stage(std::move(*bytes), compression, {&progress, true, worth_caching(compression)});
    if (!decoder) return tl::unexpected(corrupt_or_cancelled(progress, decoder.error()));
    auto stream = cache_while_listing(std::move(*decoder), compression);
    TarReader reader(*stream);
    auto listing = list_with(reader, progress);
    // A slow codec's decoded bytes stay for the extraction, unless the archive turned out damaged.
    if (auto* caching = dynamic_cast<CachingReader*>(stream.get()); caching && listing && !listing->damaged)
        listing->parsed = caching->finish();
    return listing;
}

}  // namespace ravelbox
