// Finding and parsing the central directory: the end record (and its ZIP64 form), the shift of
// an archive that sits behind other data, and one record per entry.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "common/bytes.h"
#include "common/huge_pages.h"
#include "formats/zip/zip_reader.h"
#include "common/source.h"

namespace ravelbox {
namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocatorSize = 20;
constexpr std::size_t kZip64EndSize = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kMaxComment = 65535;
constexpr std::uint16_t kStrongEncryption = 0x0040;

using Failed = tl::unexpected<ZipFailure>;

Failed invalid(std::string text) { return Failed(ZipFailure{ZipFailure::Kind::Invalid, std::move(text), {}, 0}); }
Failed io_failure(IoError err) { return Failed(ZipFailure{ZipFailure::Kind::Io, {}, std::move(err), 0}); }

struct EndRecord {
    std::uint64_t position = 0;  // where the record that ends the directory begins
    std::uint64_t entries = 0;
    std::uint64_t cd_size = 0;
    std::uint64_t cd_offset = 0;
    std::uint32_t disk = 0;
    bool zip64 = false;
};

tl::expected<std::vector<std::byte>, ZipFailure> read_at(ByteSource& src, std::uint64_t pos, std::size_t n) {
    std::vector<std::byte> buf(n);
    if (auto r = src.seek_to(pos); !r) return io_failure(r.error());
    if (auto r = src.read_exact(buf); !r) {
        if (r.error().kind() == IoKind::UnexpectedEof) return invalid("unexpected end of archive");
        return io_failure(r.error());
    }
    return buf;
}

// The end record: searched backwards through the last 64 KiB (its comment may be that long).
// One whose comment ends exactly at the end of the file is preferred; otherwise trailing bytes
// after the comment are tolerated.
tl::expected<EndRecord, ZipFailure> find_end(ByteSource& src, std::uint64_t length) {
    if (length < kEndSize) return invalid("could not find the end of the central directory");
    const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kEndSize + kMaxComment + kLocatorSize));
    const std::uint64_t tail_start = length - tail_size;
    auto tail = read_at(src, tail_start, tail_size);
    if (!tail) return tl::unexpected(tail.error());

    std::optional<std::size_t> found;
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (std::size_t p = tail_size - kEndSize + 1; p-- > 0;) {
            if (load_le32(tail->data() + p) != kEndSignature) continue;
            const std::size_t end = p + kEndSize + load_le16(tail->data() + p + 20);
            if (pass == 0 ? end == tail_size : end <= tail_size) {
                found = p;
                break;
            }
        }
    }
    if (!found) return invalid("could not find the end of the central directory");

    const std::byte* e = tail->data() + *found;
    EndRecord rec;
    rec.position = tail_start + *found;
    rec.disk = load_le16(e + 4);
    rec.entries = load_le16(e + 10);
    rec.cd_size = load_le32(e + 12);
    rec.cd_offset = load_le32(e + 16);

    // A ZIP64 locator right in front of the end record leads to the ZIP64 end record. Its stored
    // offset is off by the shift of an archive behind other data, so the place just in front of
    // the locator is tried as well.
    if (rec.position < kLocatorSize) return rec;
    const std::uint64_t locator_pos = rec.position - kLocatorSize;
    auto locator = read_at(src, locator_pos, kLocatorSize);
    if (!locator) return tl::unexpected(locator.error());
    const std::byte* loc = locator->data();
    if (load_le32(loc) != kZip64LocatorSignature) return rec;
    const std::uint64_t stored_z64 = load_le64(loc + 8);
    std::optional<std::uint64_t> z64_pos;
    for (std::uint64_t candidate : {stored_z64, locator_pos >= kZip64EndSize ? locator_pos - kZip64EndSize : UINT64_MAX}) {
        if (candidate == UINT64_MAX || candidate > locator_pos || locator_pos - candidate < kZip64EndSize) continue;
        auto z = read_at(src, candidate, kZip64EndSize);
        if (!z) return tl::unexpected(z.error());
        if (load_le32(z->data()) != kZip64EndSignature) continue;
        z64_pos = candidate;
        rec.disk = load_le32(z->data() + 16);
        rec.entries = load_le64(z->data() + 32);
        rec.cd_size = load_le64(z->data() + 40);
        rec.cd_offset = load_le64(z->data() + 48);
        break;
    }
    if (!z64_pos) return invalid("ZIP64 end of central directory record not found");
    rec.position = *z64_pos;
    rec.zip64 = true;
    return rec;
}

// The UTF-8 name of a Unicode Path field, when the field may be trusted (see ZipEntryRecord).
std::optional<std::string> unicode_path(ByteCursor field, std::string_view stored) {
    const auto version = field.u8();
    const auto crc = field.u32le();
    if (version != 1 || !crc) return std::nullopt;
    if (*crc != crc32_z(0, reinterpret_cast<const Bytef*>(stored.data()), stored.size())) return std::nullopt;
    auto name = field.string(field.remaining());
    if (!name || name->empty() || !is_valid_utf8(*name)) return std::nullopt;
    return name;
}

// The extra fields that matter to reading: ZIP64 sizes and offset, the extended timestamp, the
// AES record and the Unicode Path. Unknown and malformed fields are passed over.
tl::expected<void, ZipFailure> apply_extra(ZipEntryRecord& rec, std::span<const std::byte> extra, bool need_usize,
                                           bool need_csize, bool need_offset) {
    ByteCursor cur(extra);
    bool zip64_seen = false;
    while (cur.remaining() >= 4) {
        const std::uint16_t id = *cur.u16le();
        const std::uint16_t len = *cur.u16le();
        auto body = cur.take(len);
        if (!body) break;
        ByteCursor field(*body);
        if (id == 0x0001 && !zip64_seen) {
            zip64_seen = true;
            if (need_usize) {
                auto v = field.u64le();
                if (!v) return invalid("ZIP64 extra field too short");
                rec.uncompressed_size = *v;
                need_usize = false;
            }
            if (need_csize) {
                auto v = field.u64le();
                if (!v) return invalid("ZIP64 extra field too short");
                rec.compressed_size = *v;
                need_csize = false;
            }
            if (need_offset) {
                auto v = field.u64le();
                if (!v) return invalid("ZIP64 extra field too short");
                rec.local_header_offset = *v;
                need_offset = false;
            }
        } else if (id == 0x5455) {
            auto flags = field.u8();
            if (flags && (*flags & 1)) {
                if (auto t = field.u32le()) rec.extended_mtime = *t;
            }
        } else if (id == 0x9901 && len >= 7) {
            ZipAesInfo aes;
            aes.vendor_version = *field.u16le();
            field.skip(2);  // vendor id "AE"
            const std::uint8_t code = *field.u8();
            auto strength = aes_strength_from_code(code);
            aes.method = *field.u16le();
            if (strength) {
                aes.strength = *strength;
                rec.aes = aes;
            } else {
                rec.encryption_problem = ZipEncryptionProblem::AesStrength;
                rec.unknown_aes_strength = code;
            }
        } else if (id == 0x7075 && !rec.unicode_name) {
            rec.unicode_name = unicode_path(field, rec.name);
        }
    }
    if (need_usize || need_csize || need_offset) return invalid("missing ZIP64 extra field");
    return {};
}

// An encryption the reader cannot undo is noted on the entry, so that only that entry fails.
void note_unsupported_encryption(ZipEntryRecord& rec) {
    if (!rec.encrypted()) {
        rec.encryption_problem = ZipEncryptionProblem::None;
    } else if ((rec.flags & kStrongEncryption) != 0) {
        rec.encryption_problem = ZipEncryptionProblem::Strong;
    } else if (rec.method == zip_method::kAes && !rec.aes && rec.encryption_problem == ZipEncryptionProblem::None) {
        rec.encryption_problem = ZipEncryptionProblem::AesWithoutRecord;
    }
}

}  // namespace

std::string ZipEntryRecord::unsupported_encryption() const {
    switch (encryption_problem) {
    case ZipEncryptionProblem::None: return {};
    case ZipEncryptionProblem::Strong: return "strong encryption";
    case ZipEncryptionProblem::AesStrength: return "AES encryption of strength code " + std::to_string(unknown_aes_strength);
    case ZipEncryptionProblem::AesWithoutRecord: return "AES encryption without its AES record";
    }
    return {};
}

tl::expected<ZipReader, ZipFailure> ZipReader::open(std::unique_ptr<ByteSource> source) {
    auto length = source->length();
    if (!length) return io_failure(length.error());
    auto end = find_end(*source, *length);
    if (!end) return tl::unexpected(end.error());
    if (end->disk != 0)
        return Failed(ZipFailure{ZipFailure::Kind::UnsupportedArchive, "multi-disk archives are not supported", {}, 0});
    if (end->cd_size > end->position) return invalid("central directory is larger than the archive");

    // Where the directory really is, against where the end record says it is: the difference is
    // the length of whatever precedes the archive (a program stub, say), and every stored offset
    // moves by it.
    std::uint64_t cd_start = end->position - end->cd_size;
    std::int64_t shift = 0;
    if (end->cd_size > 0) {
        auto sig = read_at(*source, cd_start, 4);
        if (!sig) return tl::unexpected(sig.error());
        if (load_le32(sig->data()) == kCentralSignature) {
            shift = static_cast<std::int64_t>(cd_start) - static_cast<std::int64_t>(std::min<std::uint64_t>(end->cd_offset, INT64_MAX));
        } else if (end->cd_offset < end->position && end->position - end->cd_offset >= end->cd_size) {
            auto stored = read_at(*source, end->cd_offset, 4);
            if (!stored) return tl::unexpected(stored.error());
            if (load_le32(stored->data()) != kCentralSignature) return invalid("central directory not found");
            cd_start = end->cd_offset;
        } else {
            return invalid("central directory not found");
        }
    }
    const std::uint64_t cd_end = cd_start + end->cd_size;

    auto directory = std::make_shared<ZipDirectory>();
    directory->central_directory_start = cd_start;
    // Reserved from the end record's count, which a crafted archive may inflate: never more
    // records than the directory's bytes can hold.
    directory->entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(end->entries, end->cd_size / kCentralSize)));
    prefer_huge_pages(directory->entries.data(), directory->entries.capacity() * sizeof(ZipEntryRecord));
    if (auto r = source->seek_to(cd_start); !r) return io_failure(r.error());
    std::uint64_t pos = cd_start;
    std::array<std::byte, kCentralSize> fixed;
    std::vector<std::byte> variable;
    while (pos < cd_end) {
        if (cd_end - pos < kCentralSize) return invalid("truncated central directory");
        if (auto r = source->read_exact(fixed); !r) return io_failure(r.error());
        const std::byte* h = fixed.data();
        if (load_le32(h) != kCentralSignature) return invalid("bad central directory record");
        // Filled where it stays; a failure discards the whole directory.
        ZipEntryRecord& rec = directory->entries.emplace_back();
        rec.version_made_by = load_le16(h + 4);
        rec.flags = load_le16(h + 8);
        rec.method = load_le16(h + 10);
        rec.dos_time = load_le16(h + 12);
        rec.dos_date = load_le16(h + 14);
        rec.crc32 = load_le32(h + 16);
        rec.compressed_size = load_le32(h + 20);
        rec.uncompressed_size = load_le32(h + 24);
        const std::size_t name_len = load_le16(h + 28);
        const std::size_t extra_len = load_le16(h + 30);
        const std::size_t comment_len = load_le16(h + 32);
        rec.external_attributes = load_le32(h + 38);
        rec.local_header_offset = load_le32(h + 42);
        const std::size_t var_len = name_len + extra_len + comment_len;
        if (cd_end - pos - kCentralSize < var_len) return invalid("truncated central directory");
        variable.resize(var_len);
        if (auto r = source->read_exact(variable); !r) return io_failure(r.error());
        rec.name.assign(reinterpret_cast<const char*>(variable.data()), name_len);
        if (auto r = apply_extra(rec, std::span(variable).subspan(name_len, extra_len), rec.uncompressed_size == 0xFFFFFFFF,
                                 rec.compressed_size == 0xFFFFFFFF, rec.local_header_offset == 0xFFFFFFFF);
            !r)
            return tl::unexpected(r.error());
        note_unsupported_encryption(rec);
        // The stored offset, moved by the shift; one that lands outside the archive is kept as
        // an impossible value, so only that entry fails when it is opened.
        const auto shifted = static_cast<std::int64_t>(std::min<std::uint64_t>(rec.local_header_offset, INT64_MAX)) + shift;
        rec.local_header_offset =
            shifted < 0 || static_cast<std::uint64_t>(shifted) > cd_start ? UINT64_MAX : static_cast<std::uint64_t>(shifted);
        pos += kCentralSize + var_len;
    }
    // Old writers store the count modulo 65536 when there are more entries.
    const std::uint64_t count = directory->entries.size();
    if (count != end->entries && (end->zip64 || (count & 0xFFFF) != end->entries))
        return invalid("entry count does not match the central directory");

    // Each entry's data must end before the next local header in the file (or the directory).
    // Entries in the order of their offsets, walked from the last: each ends where the nearest
    // greater offset begins; entries that share an offset share that end.
    std::vector<std::pair<std::uint64_t, std::size_t>> by_offset;
    by_offset.reserve(directory->entries.size());
    for (std::size_t i = 0; i < directory->entries.size(); ++i) {
        ZipEntryRecord& rec = directory->entries[i];
        rec.data_limit = cd_start;
        if (rec.local_header_offset != UINT64_MAX) by_offset.emplace_back(rec.local_header_offset, i);
    }
    std::sort(by_offset.begin(), by_offset.end());
    std::uint64_t next_start = cd_start;
    for (std::size_t k = by_offset.size(); k-- > 0;) {
        if (k + 1 < by_offset.size() && by_offset[k + 1].first != by_offset[k].first) next_start = by_offset[k + 1].first;
        directory->entries[by_offset[k].second].data_limit = next_start;
    }
    return ZipReader(std::move(directory), std::move(source));
}

}  // namespace ravelbox
