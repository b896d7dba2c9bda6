#include "formats/rar/rar_entry.h"

#include <algorithm>

namespace ravelbox {
namespace {

constexpr std::uint32_t kTypeMask = 0xF000;

// Unix type bits: folders, device nodes and others apart from plain files and links, which the
// layer reports as redirections.
EntryKind unix_kind(std::uint32_t mode) {
    switch (mode & kTypeMask) {
    case 0x4000: return EntryKind::Dir;
    case 0x0000:
    case 0x8000:
    case 0xA000: return EntryKind::File;
    default: return EntryKind::Other;
    }
}

}  // namespace

RawEntry raw_entry_of(const RarHeader& h) {
    RawEntry e;
    e.name = h.name_bytes ? entry_name_from_bytes(*h.name_bytes) : EntryName::utf8(h.name);
    e.backslashes = false;
    e.mtime = h.mtime;
    e.size = h.size;
    e.packed_size = h.packed_size;
    bool counts_as_file = false;
    if (h.flags & rar::RHDF_DIRECTORY) {
        e.kind = EntryKind::Dir;
    } else if (h.redirection >= 1 && h.redirection <= 3) {
        e.kind = EntryKind::Symlink;
        e.link_target = EntryName::utf8(h.link_target);
    } else if (h.redirection == 4 || h.redirection == 5) {
        e.kind = EntryKind::Hardlink;
        std::string target = h.link_target;
        std::replace(target.begin(), target.end(), '\\', '/');
        e.link_target = EntryName::utf8(std::move(target));
    } else if (h.unix_host) {
        e.kind = unix_kind(h.attributes);
        counts_as_file = e.kind == EntryKind::File;
    } else {
        e.kind = EntryKind::File;
        counts_as_file = true;
    }
    if (h.unix_host) e.mode = h.attributes;
    e.encrypted = counts_as_file && (h.flags & rar::RHDF_ENCRYPTED) != 0;
    return e;
}

}  // namespace ravelbox
