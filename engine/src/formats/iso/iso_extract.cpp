/*
 * Extracts an ISO image in two passes. The image is parsed again, and an entry's index picks its
 * extents and zisofs field from that fresh parse. The first pass makes folders, hands links to the
 * sink and collects the files with their destinations. The files are then sorted by where their
 * data starts and written one after another through a single open source. An entry's failure goes
 * to the sink, which decides whether the job goes on.
 */
#include "formats/iso/iso_extract.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/source_reader.h"
#include "formats/iso/iso_file_source.h"
#include "formats/iso/zisofs.h"

namespace ravelbox {
namespace {

// A file without extents gets 0 and so sorts to the front.
std::uint64_t first_offset(const std::vector<std::vector<IsoExtent>>& extents, const ArchiveEntry& entry) {
    if (entry.index >= extents.size() || extents[entry.index].empty()) return 0;
    return extents[entry.index].front().offset;
}

// The two letters that name a zisofs method, in hex unless both are letters or digits, since they
// reach the user's messages.
std::string method_name(const ZisofsField& field) {
    const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (plain(field.algorithm[0]) && plain(field.algorithm[1])) return {field.algorithm[0], field.algorithm[1]};
    constexpr char kHex[] = "0123456789abcdef";
    std::string out = "0x";
    for (const char c : field.algorithm) {
        // Without the cast a negative char would give a negative index into kHex. The bytes 0x01
        // and 'z' come out as "0x017a".
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

}  // namespace

// With a zisofs field, the reader over the extents is handed to a second one that decodes it, so
// the caller gets the file's real content either way.
std::unique_ptr<Reader> open_iso_file(ByteSource& source, std::span<const IsoExtent> extents,
                                      const std::optional<ZisofsField>& zisofs) {
    auto stored = open_extent_source(source, extents);
    if (!zisofs) return stored;
    return open_zisofs_reader(std::move(stored), *zisofs);
}

// Orders files by their first extent, so that reading moves forward through the image; files with
// equal offsets keep the listing's order.
void sort_by_extent(std::vector<IsoWork>& work, const std::vector<std::vector<IsoExtent>>& extents) {
    const auto earlier = [&](const IsoWork& a, const IsoWork& b) {
        return first_offset(extents, *a.entry) < first_offset(extents, *b.entry);
    };
    // Short lists by insertion, which is stable too.
    if (work.size() < 21) {
        for (std::size_t i = 1; i < work.size(); ++i)
            for (std::size_t j = i; j > 0 && earlier(work[j], work[j - 1]); --j) std::swap(work[j], work[j - 1]);
        return;
    }
    std::stable_sort(work.begin(), work.end(), earlier);
}

Result<void> extract_iso(const ExtractRequest& in, EntrySink& sink) {
    auto image = read_iso(in.source, in.progress);
    if (!image) return tl::unexpected(corrupt_or_cancelled(in.progress, image.error()));

    // Folders and links first; the files wait for the second pass.
    std::vector<IsoWork> work;
    for (const ArchiveEntry& entry : in.entries) {
        if (in.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        // Keeps the unchecked indexing of extents in the second pass within range. Stopping
        // instead of skipping relies on entries coming in ascending index order.
        if (entry.index >= image->extents.size()) break;
        auto path = destination_path(sink, entry);
        if (!path) continue;
        if (entry.kind == EntryKind::File) {
            // Keeps a pointer into in.entries, which the request borrows for the whole call.
            work.push_back(IsoWork{&entry, std::move(*path)});
        } else if (auto made = make_non_file_entry(sink, entry, *path); !made) {
            if (auto recorded = sink.entry_failed(entry.path, made.error()); !recorded) return recorded;
        }
    }
    // An image that changed since it was listed and now holds fewer entries is not passed over
    // in silence.
    if (image->extents.size() < in.entries.size())
        sink.add_issue("", "corrupt", error_message(EngineError::corrupt("archive changed while it was open")));
    sort_by_extent(work, image->extents);

    auto source = open_source(in.source);
    if (!source) return tl::unexpected(EngineError::io(source.error()));
    for (const IsoWork& item : work) {
        const auto& extents = image->extents[item.entry->index];
        const auto& zisofs = image->zisofs[item.entry->index];
        std::uint64_t size = 0;
        // A file may lie in several extents: lengths of 2048 and 100 make 2148 bytes expected.
        for (const IsoExtent& e : extents) size += e.length;
        if (zisofs) {
            // Stored bytes of a method this reader does not know would be a wrong file.
            if (!zisofs->supported()) {
                const std::string format = zisofs->version == 2 ? "zisofs2" : "zisofs";
                auto err = EngineError::unsupported(format + " compression \"" + method_name(*zisofs) + "\"");
                if (auto recorded = sink.entry_failed(item.entry->path, std::move(err)); !recorded) return recorded;
                continue;
            }
            // The sum above counts stored bytes, but the sink receives decoded ones and fails a
            // file that ends before its count, so the decoded size replaces it.
            size = zisofs->size;
        }
        auto data = open_iso_file(**source, extents, zisofs);
        const FileWrite how{{item.entry->mtime, item.entry->mode}, size, {}};
        auto copied = sink.write_file(*item.entry, item.path, *data, how);
        // A skipped file needs no handling, because the next one opens its own reader over its own
        // extents.
        if (!copied)
            if (auto recorded = sink.entry_failed(item.entry->path, copied.error()); !recorded) return recorded;
    }
    return {};
}

}  // namespace ravelbox
