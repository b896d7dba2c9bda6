#include "formats/iso/iso_reader.h"

#include <array>
#include <unordered_set>

#include "common/bytes.h"
#include "common/source_reader.h"
#include "formats/iso/iso_record.h"
#include "formats/iso/rock_ridge.h"

namespace ravelbox {
namespace {

constexpr std::uint64_t kFirstDescriptor = 32768;
constexpr std::uint64_t kDescriptorsEnd = 98304;
constexpr std::uint64_t kMaxFolderSize = 64 * 1024 * 1024;
// Names and link targets a walk may hold beyond a generous share of the image's own size: every
// entry costs at least a 34-byte record, but its path repeats its folder's, so a deep crafted
// tree could otherwise turn a small image into gigabytes of paths.
constexpr std::uint64_t kNameBytesBase = 64 * 1024 * 1024;
constexpr std::uint64_t kNameBytesPerImageByte = 4;

using Sector = std::array<std::byte, kIsoSectorSize>;

struct Descriptors {
    std::optional<Sector> primary;
    std::optional<Sector> joliet;
};

// A supplementary descriptor whose escape sequences name UCS-2 level 1, 2 or 3.
bool has_joliet_escape(const Sector& d) {
    const unsigned level = std::to_integer<unsigned>(d[90]);
    return d[88] == std::byte{0x25} && d[89] == std::byte{0x2F} && (level == 0x40 || level == 0x43 || level == 0x45);
}

IoResult<Descriptors> scan_descriptors(ByteSource& source) {
    Descriptors found;
    for (std::uint64_t at = kFirstDescriptor; at < kDescriptorsEnd; at += kIsoSectorSize) {
        if (auto seek = source.seek_to(at); !seek) return tl::unexpected(seek.error());
        Sector d;
        if (!source.read_exact(d)) break;
        if (as_chars(std::span(d).subspan(1, 5)) != "CD001") break;
        const unsigned type = std::to_integer<unsigned>(d[0]);
        if (type == 255) break;
        if (type == 1 && !found.primary) found.primary = d;
        else if (type == 2 && !found.joliet && has_joliet_escape(d)) found.joliet = d;
    }
    return found;
}

struct Folder {
    IsoFolderPlace place;
    std::string prefix;  // empty for the root, else the folder's path and "/"
};

bool is_rr_moved(std::string_view name) {
    constexpr std::string_view kMoved = "rr_moved";
    if (name.size() != kMoved.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kMoved[i]) return false;
    }
    return true;
}

bool is_self_or_parent(const IsoRecord& record) {
    return record.name.size() == 1 && std::to_integer<unsigned>(record.name[0]) <= 1;
}

EntryKind kind_of_mode(std::uint32_t mode, bool has_link) {
    switch (mode & 0xF000) {
    case 0:
    case 0x4000:
    case 0x8000: return EntryKind::File;
    case 0xA000: return has_link ? EntryKind::Symlink : EntryKind::Other;
    default: return EntryKind::Other;
    }
}

class IsoWalker {
public:
    IsoWalker(ByteSource& source, JobProgress& progress, std::uint64_t image_size)
        : source_(source),
          progress_(progress),
          image_size_(image_size),
          budget_{image_size},
          folder_bytes_left_(image_size),
          name_bytes_left_(saturating(kNameBytesBase, image_size, kNameBytesPerImageByte)) {}

    IoResult<IsoImage> run();

private:
    static std::uint64_t saturating(std::uint64_t base, std::uint64_t size, std::uint64_t factor) {
        const auto scaled = checked_mul(size, factor);
        return scaled ? checked_add(base, *scaled).value_or(UINT64_MAX) : UINT64_MAX;
    }

    IoResult<void> choose_mode(const IsoFolderPlace& root, bool has_joliet);
    IoResult<void> read_folder(const Folder& folder, std::vector<Folder>& stack);
    IoResult<void> take_record(const IsoRecord& record, const Folder& folder, std::vector<IsoExtent>& pending,
                               std::vector<Folder>& stack);
    std::uint32_t relocated_size(std::uint64_t extent);

    ByteSource& source_;
    JobProgress& progress_;
    std::uint64_t image_size_;
    ContinuationBudget budget_;
    std::uint64_t folder_bytes_left_;
    std::uint64_t name_bytes_left_;
    std::size_t skip_ = 0;
    IsoImage out_;
};

IoResult<IsoImage> IsoWalker::run() {
    auto descriptors = scan_descriptors(source_);
    if (!descriptors) return tl::unexpected(descriptors.error());
    if (!descriptors->primary) return tl::unexpected(IoError::invalid_data("no volume descriptor"));
    auto root = iso_root_record(*descriptors->primary);
    if (!root) return tl::unexpected(root.error());
    if (auto chosen = choose_mode(*root, descriptors->joliet.has_value()); !chosen) return tl::unexpected(chosen.error());
    if (out_.mode == IsoMode::Joliet) {
        root = iso_root_record(*descriptors->joliet);
        if (!root) return tl::unexpected(root.error());
    }

    std::unordered_set<std::uint64_t> visited;
    std::vector<Folder> stack{Folder{*root, {}}};
    while (!stack.empty()) {
        const Folder folder = std::move(stack.back());
        stack.pop_back();
        if (progress_.cancelled()) return tl::unexpected(IoError::cancelled());
        if (!visited.insert(folder.place.extent).second) continue;
        if (auto read = read_folder(folder, stack); !read) return tl::unexpected(read.error());
    }
    return std::move(out_);
}

// Rock Ridge is read when the root's "." record opens the shared protocol (SP) and, where the
// image also has Joliet names, when some record of the root's first sector carries an
// alternate name: writers that add the protocol without names leave the Joliet tree the better one.
IoResult<void> IsoWalker::choose_mode(const IsoFolderPlace& root, bool has_joliet) {
    Sector sector;
    if (auto seek = source_.seek_to(root.extent); !seek) return tl::unexpected(seek.error());
    if (auto read = source_.read_exact(sector); !read) return tl::unexpected(read.error());
    const std::span<const std::byte> bytes(sector);
    const std::size_t first_length = std::to_integer<std::size_t>(bytes[0]);
    const auto first = parse_iso_record(bytes.first(first_length));
    const auto use = first ? first->system_use : std::span<const std::byte>{};
    const bool susp = use.size() >= 6 && use[0] == std::byte{'S'} && use[1] == std::byte{'P'} &&
                      use[4] == std::byte{0xBE} && use[5] == std::byte{0xEF};
    if (!susp) {
        out_.mode = has_joliet ? IsoMode::Joliet : IsoMode::Plain;
        return {};
    }
    skip_ = use.size() > 6 ? std::to_integer<std::size_t>(use[6]) : 0;
    bool named = false;
    for (std::size_t pos = first_length; pos < bytes.size() && !named;) {
        const std::size_t length = std::to_integer<std::size_t>(bytes[pos]);
        if (length == 0 || length > bytes.size() - pos) break;
        const auto record = parse_iso_record(bytes.subspan(pos, length));
        if (!record) break;
        pos += length;
        named = parse_rock_ridge(source_, record->system_use, skip_, budget_).name.has_value();
    }
    out_.mode = named || !has_joliet ? IsoMode::RockRidge : IsoMode::Joliet;
    return {};
}

IoResult<void> IsoWalker::read_folder(const Folder& folder, std::vector<Folder>& stack) {
    const auto outside = [] { return tl::unexpected(IoError::invalid_data("folder outside of the image")); };
    const std::uint64_t size = folder.place.size;
    const std::uint64_t end = checked_add(folder.place.extent, size).value_or(UINT64_MAX);
    if (size > kMaxFolderSize || end > image_size_) return outside();
    // One walk reads no more folder bytes than the image holds, however its folders overlap.
    if (size > folder_bytes_left_) return outside();
    folder_bytes_left_ -= size;

    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    if (auto seek = source_.seek_to(folder.place.extent); !seek) return tl::unexpected(seek.error());
    if (auto read = source_.read_exact(bytes); !read) return tl::unexpected(read.error());

    // The extents of a file split over several records; they belong to this folder alone.
    std::vector<IsoExtent> pending;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t length = std::to_integer<std::size_t>(bytes[pos]);
        if (length == 0) {
            // No record crosses a sector: the rest of this one is fill.
            pos = (pos / kIsoSectorSize + 1) * kIsoSectorSize;
            continue;
        }
        if (length > bytes.size() - pos) break;
        const auto record = parse_iso_record(std::span<const std::byte>(bytes).subspan(pos, length));
        pos += length;
        if (!record || is_self_or_parent(*record)) continue;
        if (auto taken = take_record(*record, folder, pending, stack); !taken) return taken;
    }
    return {};
}

// The data length in the "." record of a relocated folder, 0 when it cannot be read.
std::uint32_t IsoWalker::relocated_size(std::uint64_t extent) {
    std::array<std::byte, kIsoMinRecordSize> dot;
    if (!source_.seek_to(extent) || !source_.read_exact(dot)) return 0;
    return load_le32(dot.data() + 10);
}

IoResult<void> IsoWalker::take_record(const IsoRecord& record, const Folder& folder, std::vector<IsoExtent>& pending,
                                      std::vector<Folder>& stack) {
    RockRidge rr;
    const bool rock_ridge = out_.mode == IsoMode::RockRidge;
    if (rock_ridge) {
        rr = parse_rock_ridge(source_, record.system_use, skip_, budget_);
        if (rr.relocated || rr.name_too_long) return {};
    }
    bool is_folder = (record.flags & kIsoFlagFolder) != 0;
    IsoFolderPlace place{record.extent, record.size};
    if (rr.child) {
        is_folder = true;
        place.extent = static_cast<std::uint64_t>(*rr.child) * kIsoSectorSize;
        place.size = relocated_size(place.extent);
    }

    std::string name;
    if (out_.mode == IsoMode::Joliet) name = clean_iso_name(ucs2be_to_utf8(record.name));
    else if (rr.name) name = std::move(*rr.name);
    else name = clean_iso_name(as_chars(record.name));
    if (rock_ridge && is_folder && folder.prefix.empty() && is_rr_moved(name)) return {};
    if (folder.prefix.size() + name.size() > kIsoMaxNameBytes) return {};

    const std::uint64_t name_cost = folder.prefix.size() + name.size() + (rr.link ? rr.link->size() : 0);
    if (name_cost > name_bytes_left_) return tl::unexpected(IoError::invalid_data("names too long for the image"));
    name_bytes_left_ -= name_cost;
    std::string path = folder.prefix + name;

    RawEntry entry;
    std::vector<IsoExtent> extents;
    if (is_folder) {
        entry.kind = EntryKind::Dir;
        stack.push_back(Folder{place, path + "/"});
    } else {
        entry.kind = rr.mode ? kind_of_mode(*rr.mode, rr.link.has_value()) : EntryKind::File;
    }
    if (entry.kind == EntryKind::File) {
        pending.push_back(IsoExtent{record.extent, record.size});
        // The file goes on in the next record, which names it.
        if (record.flags & kIsoFlagMultiExtent) return {};
        extents = std::move(pending);
        pending.clear();
        for (const IsoExtent& e : extents) entry.packed_size += e.length;
        entry.size = rr.zisofs ? rr.zisofs->size : entry.packed_size;
    }
    if (entry.kind == EntryKind::Symlink) entry.link_target = entry_name_from_bytes(std::move(*rr.link));
    entry.mtime = rr.mtime ? rr.mtime : record.mtime;
    entry.mode = rr.mode;
    // A NUL inside a stored name would cut it short on disk and name another file.
    entry.unsafe_name = path.find('\0') != std::string::npos;
    entry.name = out_.mode == IsoMode::Joliet ? EntryName::utf8(std::move(path)) : entry_name_from_bytes(std::move(path));
    out_.zisofs.push_back(entry.kind == EntryKind::File ? rr.zisofs : std::nullopt);
    out_.entries.push_back(std::move(entry));
    out_.extents.push_back(std::move(extents));
    return {};
}

}  // namespace

IoResult<IsoImage> read_iso(ByteSource& source, JobProgress& progress) {
    auto size = source.length();
    if (!size) return tl::unexpected(size.error());
    return IsoWalker(source, progress, *size).run();
}

IoResult<IsoImage> read_iso(const ArchiveSource& source, JobProgress& progress) {
    auto opened = open_source(source);
    if (!opened) return tl::unexpected(opened.error());
    return read_iso(**opened, progress);
}

Result<RawListing> list_iso(const ArchiveSource& source, JobProgress& progress) {
    auto opened = open_source(source);
    if (!opened) return tl::unexpected(EngineError::io(opened.error()));
    auto image = read_iso(**opened, progress);
    if (!image) return tl::unexpected(corrupt_or_cancelled(progress, image.error()));
    RawListing listing;
    listing.entries = std::move(image->entries);
    return listing;
}

}  // namespace ravelbox
