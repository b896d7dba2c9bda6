// Listing a cpio archive (or an RPM payload): every record up to the trailer, link targets read
// from the data of symbolic links, and hard links found by their inode and device.
#include <map>
#include <tuple>

#include "formats/cpio/cpio_reader.h"
#include "streams/stream_cache.h"
#include "streams/xz_block_cache.h"
#include "common/source_reader.h"

namespace ravelbox {
namespace {

// A link target is a path; anything longer is not one and must not be read into memory.
constexpr std::uint64_t kMaxLinkTarget = 65536;

EntryKind kind_of(std::uint32_t mode) {
    switch ((mode >> 12) & 0xFU) {
        case 0x0:
        case 0x8: return EntryKind::File;
        case 0x4: return EntryKind::Dir;
        case 0xA: return EntryKind::Symlink;
        default: return EntryKind::Other;
    }
}

using LinkKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;

// Reads the record's data: a symbolic link's target into the entry, everything else passed over.
IoResult<void> read_record_data(CpioStream& stream, const CpioHeader& header, RawEntry& entry) {
    if (entry.kind == EntryKind::Symlink) {
        if (header.size > kMaxLinkTarget) return tl::unexpected(IoError::invalid_data("link target too long"));
        std::string target(static_cast<std::size_t>(header.size), '\0');
        if (auto r = stream.reader->read_exact(as_writable_bytes(target)); !r) {
            if (r.error().kind() == IoKind::UnexpectedEof) {
                return tl::unexpected(IoError::invalid_data("unexpected end of archive"));
            }
            return tl::unexpected(r.error());
        }
        entry.link_target = entry_name_from_bytes(std::move(target));
    } else if (auto r = skip_cpio_data(stream, header.size); !r) {
        return r;
    }
    return skip_cpio_padding(stream, header);
}

Result<RawListing> list_records(CpioStream& stream, JobProgress& progress) {
    RawListing listing;
    // Hard-linked files: the data is stored once, with one of the names (the last, as GNU cpio
    // writes them); the others carry none and become links to the one that has it.
    std::vector<std::pair<std::size_t, LinkKey>> linked;
    std::map<LinkKey, std::size_t> holder;
    for (;;) {
        auto header = next_cpio_entry(stream);
        IoResult<void> data;
        if (header && *header) {
            RawEntry entry;
            entry.kind = kind_of((*header)->mode);
            entry.name = entry_name_from_bytes((*header)->name);
            entry.mtime = static_cast<std::int64_t>((*header)->mtime);
            entry.mode = (*header)->mode;
            if (entry.kind == EntryKind::File) {
                entry.size = (*header)->size;
                entry.packed_size = (*header)->size;
            }
            data = read_record_data(stream, **header, entry);
            if (data) {
                if (entry.kind == EntryKind::File && (*header)->link_count >= 2) {
                    const LinkKey key{(*header)->inode, (*header)->device_major, (*header)->device_minor};
                    linked.emplace_back(listing.entries.size(), key);
                    if ((*header)->size != 0) holder[key] = listing.entries.size();
                }
                listing.entries.push_back(std::move(entry));
                continue;
            }
        } else if (header) {
            break;  // the trailer
        }
        IoError failure = header ? data.error() : header.error();
        EngineError err = corrupt_or_cancelled(progress, std::move(failure));
        if (err.kind() == EngineError::Kind::Cancelled || listing.entries.empty()) return tl::unexpected(err);
        listing.damaged = error_message(err);
        break;
    }

    for (const auto& [index, key] : linked) {
        const auto found = holder.find(key);
        RawEntry& entry = listing.entries[index];
        if (found == holder.end() || found->second == index || entry.size != 0) continue;
        entry.kind = EntryKind::Hardlink;
        entry.link_target = listing.entries[found->second].name;
    }
    return listing;
}

}  // namespace

bool cpio_first_header_reads(const ArchiveSource& source, std::optional<StreamCompression> compression) {
    JobProgress unwatched;
    auto stream = open_cpio(source, compression, unwatched, false);
    return stream && next_cpio_entry(*stream).has_value();
}

Result<RawListing> list_cpio(const ArchiveSource& source, std::optional<StreamCompression> compression,
                             JobProgress& progress) {
    // An .xz payload of several blocks is decoded on several threads straight into the cache;
    // when the cache gives up on the way, the listing is made again by decoding in order.
    if (compression == StreamCompression::Xz && worth_caching(compression)) {
        if (auto blocks = open_xz_block_reader(source, progress, true)) {
            XzBlockReader* reader = blocks.get();
            CpioStream stream{std::move(blocks)};
            auto listing = list_records(stream, progress);
            if (!reader->cache_given_up() || progress.cancelled()) {
                if (listing && !listing->damaged) listing->parsed = reader->finish();
                return listing;
            }
        }
    }
    // A slow codec decodes on a thread of its own, so that parsing and caching never hold it up.
    auto stream = open_cpio(source, compression, progress, true, worth_caching(compression));
    if (!stream) return tl::unexpected(stream.error());
    stream->reader = cache_while_listing(std::move(stream->reader), compression);
    auto listing = list_records(*stream, progress);
    // A slow codec's decoded bytes stay for the extraction, unless the archive turned out damaged.
    if (auto* caching = dynamic_cast<CachingReader*>(stream->reader.get()); caching && listing && !listing->damaged)
        listing->parsed = caching->finish();
    return listing;
}

}  // namespace ravelbox
