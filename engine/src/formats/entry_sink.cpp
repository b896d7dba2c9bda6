/*
 * Handles the entries that carry no file data. Only making a folder can return a failure; a link
 * without a target or a special file becomes an issue and returns success.
 */
#include "formats/entry_sink.h"

namespace ravelbox {

Result<void> make_non_file_entry(EntrySink& sink, const ArchiveEntry& entry, const std::filesystem::path& path) {
    switch (entry.kind) {
    case EntryKind::Dir: return sink.make_folder(path, FileAttrs{entry.mtime, entry.mode});
    case EntryKind::Symlink:
    case EntryKind::Hardlink:
        if (!entry.link_target) {
            sink.add_issue(entry.path, "corrupt", "link without target");
        } else if (entry.kind == EntryKind::Symlink) {
            sink.defer_symlink(entry.path, path, *entry.link_target);
        } else {
            sink.defer_hard_link(entry.path, path, *entry.link_target);
        }
        return {};
    // A File that got here would be reported as a special file, so callers must branch on it
    // first.
    case EntryKind::File:
    case EntryKind::Other: break;
    }
    sink.add_issue(entry.path, "unsupported", "special file");
    return {};
}

}  // namespace ravelbox
