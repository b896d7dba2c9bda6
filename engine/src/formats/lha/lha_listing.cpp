// Listing an LHA archive: one entry per header, from the first to the end marker or the damage.
#include "formats/lha/lha_reader.h"

namespace ravelbox {
namespace {

constexpr std::uint16_t kTypeMask = 0xF000;
constexpr std::uint16_t kTypeSymlink = 0xA000;
constexpr std::uint16_t kTypeDir = 0x4000;

RawEntry entry_of(const LhaHeader& header) {
    RawEntry entry;
    // 0 when the header carries no Unix mode: neither a link nor a folder by its type bits.
    const unsigned type = header.unix_mode.value_or(0) & kTypeMask;
    // Links are not made from LHA archives: they are listed as special files.
    if (type == kTypeSymlink) {
        entry.kind = EntryKind::Other;
    } else if (header.is_directory() || type == kTypeDir) {
        entry.kind = EntryKind::Dir;
    } else {
        entry.kind = EntryKind::File;
    }
    entry.name = header.path_is_text ? EntryName::utf8(header.path)
                                     : entry_name_from_bytes(header.text_folder, header.path);
    entry.backslashes = true;
    entry.size = header.original_size;
    entry.packed_size = header.compressed_size;
    entry.mtime = header.mtime;
    if (header.unix_mode) entry.mode = *header.unix_mode;
    return entry;
}

}  // namespace

Result<RawListing> list_lha(const ArchiveSource& source, JobProgress& progress) {
    if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
    auto reader = open_lha(source, progress);
    if (!reader) return tl::unexpected(reader.error());
    RawListing listing;
    for (;;) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        listing.entries.push_back(entry_of(reader->header()));
        auto more = reader->next_header();
        if (!more) {
            if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
            listing.damaged = more.error().text();
            break;
        }
        if (!*more) break;
    }
    return listing;
}

}  // namespace ravelbox
