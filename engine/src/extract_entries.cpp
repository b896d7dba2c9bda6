#include "extract_entries.h"

#include <algorithm>

#include "formats/sevenz/sevenz_extract.h"
#include "formats/zip/zip_extract.h"
#include "plan.h"
#include "writer.h"

namespace ravelbox {

std::optional<std::uint64_t> last_selected_index(const ExtractPlan& plan) {
    if (!plan.selection || plan.selection->empty()) return std::nullopt;
    return *std::max_element(plan.selection->begin(), plan.selection->end());
}

Result<void> make_non_file_entry(ExtractContext& ctx, const ArchiveEntry& entry, const std::filesystem::path& path) {
    switch (entry.kind) {
    case EntryKind::Dir: return make_dir_entry(ctx, path, FileAttrs{entry.mtime, entry.mode});
    case EntryKind::Symlink:
    case EntryKind::Hardlink:
        if (!entry.link_target) {
            push_issue(ctx, entry.path, "corrupt", "link without target");
        } else if (entry.kind == EntryKind::Symlink) {
            defer_link(ctx, entry.path, path, *entry.link_target);
        } else {
            defer_hard_link(ctx, entry.path, path, *entry.link_target);
        }
        return {};
    case EntryKind::File:
    case EntryKind::Other: break;
    }
    push_issue(ctx, entry.path, "unsupported", "special file");
    return {};
}

Result<void> extract_entries(const ExtractInput& in) {
    switch (in.format) {
    case ArchiveFormat::Stream: return extract_stream(in);
    case ArchiveFormat::Ar: return extract_ar(in);
    case ArchiveFormat::Cpio:
    case ArchiveFormat::Rpm: return extract_cpio(in);
    case ArchiveFormat::Tar: return extract_tar(in);
    case ArchiveFormat::Lha: return extract_lha(in);
    case ArchiveFormat::Zip: return extract_zip(in);
    case ArchiveFormat::SevenZ: return extract_sevenz(in);
    // The formats whose arms are not part of the engine yet.
    case ArchiveFormat::Rar:
    case ArchiveFormat::Cab:
    case ArchiveFormat::Iso: break;
    }
    return tl::unexpected(EngineError::unsupported("extracting this format"));
}

}  // namespace ravelbox
