#include "formats/iso/iso_extract.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/bytes.h"
#include "common/source_reader.h"
#include "formats/iso/zisofs.h"

namespace ravelbox {
namespace {

// Reads a file's extents in stored order, seeking to each; an image that ends inside one is
// damage, never a shorter file.
class ExtentReader final : public Reader {
public:
    ExtentReader(ByteSource& source, std::span<const IsoExtent> extents) : source_(source), extents_(extents) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        while (next_ < extents_.size() && left_ == 0) {
            const IsoExtent& extent = extents_[next_++];
            if (extent.length == 0) continue;
            if (auto seek = move_to(extent.offset); !seek) return tl::unexpected(seek.error());
            left_ = extent.length;
        }
        if (left_ == 0 || buf.empty()) return std::size_t{0};
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), left_));
        auto n = source_.read(buf.first(want));
        if (!n) return n;
        if (*n == 0) return tl::unexpected(IoError::unexpected_eof("the image is cut short"));
        left_ -= *n;
        return n;
    }

private:
    // Files come in the order of their data, so the next extent mostly lies a little ahead: a
    // move relative to the current position keeps what the source has buffered of it.
    IoResult<std::uint64_t> move_to(std::uint64_t offset) {
        auto pos = source_.position();
        if (pos && offset >= *pos && offset - *pos <= static_cast<std::uint64_t>(INT64_MAX))
            return source_.seek(SeekFrom::Current, static_cast<std::int64_t>(offset - *pos));
        return source_.seek_to(offset);
    }

    ByteSource& source_;
    std::span<const IsoExtent> extents_;
    std::size_t next_ = 0;
    std::uint64_t left_ = 0;
};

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
        const auto b = static_cast<unsigned char>(c);
        out += kHex[b >> 4];
        out += kHex[b & 0xF];
    }
    return out;
}

}  // namespace

std::unique_ptr<Reader> open_iso_file(ByteSource& source, std::span<const IsoExtent> extents,
                                      const std::optional<ZisofsField>& zisofs) {
    auto stored = std::make_unique<ExtentReader>(source, extents);
    if (!zisofs) return stored;
    std::uint64_t stored_size = 0;
    for (const IsoExtent& e : extents) stored_size = checked_add(stored_size, e.length).value_or(UINT64_MAX);
    return open_zisofs_reader(std::move(stored), stored_size, *zisofs);
}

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
        if (entry.index >= image->extents.size()) break;
        auto path = destination_path(sink, entry);
        if (!path) continue;
        if (entry.kind == EntryKind::File) {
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
        for (const IsoExtent& e : extents) size += e.length;
        if (zisofs) {
            // Stored bytes of a method this reader does not know would be a wrong file.
            if (!zisofs->supported()) {
                auto err = EngineError::unsupported("zisofs compression \"" + method_name(*zisofs) + "\"");
                if (auto recorded = sink.entry_failed(item.entry->path, std::move(err)); !recorded) return recorded;
                continue;
            }
            size = zisofs->size;
        }
        auto data = open_iso_file(**source, extents, zisofs);
        const FileWrite how{{item.entry->mtime, item.entry->mode}, size, {}};
        auto copied = sink.write_file(*item.entry, item.path, *data, how);
        if (!copied)
            if (auto recorded = sink.entry_failed(item.entry->path, copied.error()); !recorded) return recorded;
    }
    return {};
}

}  // namespace ravelbox
