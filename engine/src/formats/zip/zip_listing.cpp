#include "formats/zip/zip_listing.h"

#include <array>

#include "formats/zip/zip_methods.h"
#include "common/dos_time.h"
#include "common/huge_pages.h"
#include "formats/zip/zip_parsed.h"
#include "ravelbox/open.h"

namespace ravelbox {
namespace {

constexpr std::uint8_t kHostMsDos = 0;
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint32_t kDosReadOnly = 0x01;
constexpr std::uint32_t kDosDirectory = 0x10;
// Type and permission bits, without set-user-ID, set-group-ID and sticky.
constexpr std::uint32_t kModeMask = 0xF1FF;

// The Unix bits before masking, as the external attributes carry them (hosts other than MS-DOS).
std::optional<std::uint32_t> upper_mode(const ZipEntryRecord& rec) {
    if (rec.external_attributes == 0 || rec.host_system() == kHostMsDos) return std::nullopt;
    const std::uint32_t upper = rec.external_attributes >> 16;
    if (rec.host_system() != kHostUnix && upper == 0) return std::nullopt;
    return upper;
}

std::optional<std::uint32_t> listed_mode(const ZipEntryRecord& rec) {
    if (rec.external_attributes == 0) return std::nullopt;
    if (rec.host_system() == kHostMsDos) {
        std::uint32_t mode = (rec.external_attributes & kDosDirectory) ? 040775 : 0100664;
        if (rec.external_attributes & kDosReadOnly) mode &= 0140555;
        return mode;
    }
    auto upper = upper_mode(rec);
    if (!upper) return std::nullopt;
    return *upper & kModeMask;
}

// An encrypted entry that no password opens here (an unknown encryption or method) takes no
// part in the password rule: it becomes its own issue when extracted.
bool decryptable(const ZipEntryRecord& rec) {
    return rec.encryption_problem == ZipEncryptionProblem::None && zip_method_supported(rec.effective_method());
}

}  // namespace

RawEntry zip_raw_entry(const ZipEntryRecord& rec) {
    return zip_raw_entry(rec, dos_time_to_unix(rec.dos_date, rec.dos_time));
}

RawEntry zip_raw_entry(const ZipEntryRecord& rec, std::optional<std::int64_t> mtime) {
    RawEntry entry;
    // A name the archive gives again as UTF-8 is text as it stands, for the kind as well.
    const std::string& name = rec.unicode_name ? *rec.unicode_name : rec.name;
    entry.name = rec.unicode_name ? EntryName::utf8(name) : entry_name_from_bytes(name);
    const char last = name.empty() ? '\0' : name.back();
    // "/" is never part of a multibyte character, "\" may be: a raw name's trailing "\" is judged
    // on the decoded name.
    const bool raw_backslash = last == '\\' && entry.name.kind == EntryName::Kind::Raw;
    entry.dir_if_decoded_ends_in_backslash = raw_backslash;
    // MS-DOS writers may mark a folder by its attribute alone, without the trailing "/".
    const bool dos_folder = rec.host_system() == kHostMsDos && (rec.external_attributes & kDosDirectory) != 0;
    if (last == '/' || (last == '\\' && !raw_backslash) || dos_folder) {
        entry.kind = EntryKind::Dir;
    } else if (auto upper = upper_mode(rec); upper && (*upper & 0xA000) == 0xA000) {
        entry.kind = EntryKind::Symlink;
    } else {
        entry.kind = EntryKind::File;
    }
    entry.mode = listed_mode(rec);
    entry.backslashes = rec.host_system() == kHostMsDos;
    entry.size = rec.uncompressed_size;
    entry.packed_size = rec.compressed_size;
    entry.encrypted = entry.kind == EntryKind::File && rec.encrypted();
    entry.mtime = mtime;
    return entry;
}

IoResult<std::uint64_t> drain_zip_entry(Reader& entry) {
    std::array<std::byte, 8192> buf{};
    std::uint64_t total = 0;
    for (;;) {
        auto n = entry.read(buf);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return tl::unexpected(n.error());
        }
        if (*n == 0) return total;
        total += *n;
    }
}

Result<RawListing> list_zip(const ArchiveSource& source, const std::optional<Password>& password, JobProgress& progress) {
    auto reader = open_zip(source);
    if (!reader) return tl::unexpected(reader.error());

    RawListing listing;
    listing.parsed = std::make_shared<ZipParsedArchive>(reader->directory());
    bool any_encrypted = false;
    DosTimeConverter times;
    // The proof candidate: the encrypted file with data whose stored size is smallest, the first
    // of equals.
    std::optional<std::pair<std::uint64_t, std::size_t>> candidate;
    const auto& records = reader->entries();
    listing.entries.reserve(records.size());
    prefer_huge_pages(listing.entries.data(), listing.entries.capacity() * sizeof(RawEntry));
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        const ZipEntryRecord& rec = records[i];
        RawEntry entry = zip_raw_entry(rec, times(rec.dos_date, rec.dos_time));
        if (entry.encrypted && decryptable(rec)) {
            any_encrypted = true;
            if (entry.size > 0 && (!candidate || entry.packed_size < candidate->first)) candidate = std::pair{entry.packed_size, i};
        }
        listing.entries.push_back(std::move(entry));
    }

    if (!any_encrypted) return listing;
    if (!password) return tl::unexpected(EngineError::password_required());
    if (!candidate) return listing;

    // The proof reads through the job's cancel-aware reader, so a cancel stops it at once.
    auto entry = reader->open_entry(candidate->second, password, &progress);
    if (!entry) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        return tl::unexpected(zip_error(entry.error()));
    }
    if (auto drained = drain_zip_entry(**entry); !drained) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        return tl::unexpected(read_error(drained.error()));
    }
    return listing;
}

}  // namespace ravelbox
