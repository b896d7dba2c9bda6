// Opening one entry: its local header checked against the directory, the decryption, the
// decompression, and the CRC and size checks at the end of its data.
#include <array>
#include <vector>

#include "common/bytes.h"
#include "codecs/crc32.h"
#include "crypto/zip_crypto.h"
#include "common/exact_reader.h"
#include "common/memory_limit.h"
#include "formats/zip/zip_methods.h"
#include "formats/zip/zip_reader.h"
#include "common/source_reader.h"
#include "common/source.h"

namespace ravelbox {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kLocalHeaderSize = 30;

using Failed = tl::unexpected<ZipFailure>;

Failed invalid(std::string text) { return Failed(ZipFailure{ZipFailure::Kind::Invalid, std::move(text), {}, 0}); }
Failed io_failure(IoError err) {
    if (err.kind() == IoKind::UnexpectedEof) return invalid("unexpected end of archive");
    return Failed(ZipFailure{ZipFailure::Kind::Io, {}, std::move(err), 0});
}

// The top of an entry stream: counts and checksums what the decoder gives, refuses more than the
// recorded size, and at the end makes sure the packed data was read through (so an
// authentication code is checked) and that size and CRC match, before it reports the end.
class CheckedEntryReader final : public Reader {
public:
    CheckedEntryReader(std::unique_ptr<Reader> decoded, Reader* packed, std::uint64_t size, std::optional<std::uint32_t> crc)
        : decoded_(std::move(decoded)), packed_(packed), size_(size), crc_(crc) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (done_ || buf.empty()) return 0;
        auto n = decoded_->read(buf);
        if (!n) return n;
        if (*n > 0) {
            if (*n > size_ - produced_) return tl::unexpected(IoError::invalid_data("entry data is longer than its recorded size"));
            produced_ += *n;
            running_ = crc32_update(running_, buf.first(*n));
            return n;
        }
        if (auto r = drain_packed(); !r) return tl::unexpected(r.error());
        if (produced_ != size_) return tl::unexpected(IoError::invalid_data("entry data is shorter than its recorded size"));
        if (crc_ && *crc_ != running_) return tl::unexpected(IoError::invalid_data("checksum mismatch"));
        done_ = true;
        return 0;
    }

private:
    // Bytes the decoder left (a stream that ended early, padding) are read and dropped.
    IoResult<void> drain_packed() {
        if (packed_ == decoded_.get()) return {};
        std::array<std::byte, 4096> sink;
        for (;;) {
            auto n = packed_->read(sink);
            if (!n) {
                if (n.error().kind() == IoKind::Interrupted) continue;
                return tl::unexpected(n.error());
            }
            if (*n == 0) return {};
        }
    }

    std::unique_ptr<Reader> decoded_;
    Reader* packed_;  // owned by the chain under decoded_
    std::uint64_t size_;
    std::optional<std::uint32_t> crc_;
    std::uint64_t produced_ = 0;
    std::uint32_t running_ = 0;
    bool done_ = false;
};

// Moves the source by a relative seek, which a buffered source serves from the bytes it holds when
// the target is near: entries are read in directory order, often a few kilobytes apart, and an
// absolute seek would throw the buffer away for each of them.
IoResult<void> move_to(ByteSource& source, std::uint64_t target) {
    auto here = source.position();
    if (!here || *here > INT64_MAX || target > INT64_MAX) return source.seek_to(target).map([](std::uint64_t) {});
    const auto delta = static_cast<std::int64_t>(target) - static_cast<std::int64_t>(*here);
    return source.seek(SeekFrom::Current, delta).map([](std::uint64_t) {});
}

// The compressed size and CRC that a local header records, ZIP64 sizes applied.
struct LocalHeader {
    std::string name;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t data_start = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
};

tl::expected<LocalHeader, ZipFailure> read_local_header(ByteSource& source, const ZipEntryRecord& rec) {
    if (rec.local_header_offset == UINT64_MAX || rec.local_header_offset > rec.data_limit ||
        rec.data_limit - rec.local_header_offset < kLocalHeaderSize)
        return invalid("entry lies outside the archive");
    if (auto r = move_to(source, rec.local_header_offset); !r) return io_failure(r.error());
    std::array<std::byte, kLocalHeaderSize> fixed;
    if (auto r = source.read_exact(fixed); !r) return io_failure(r.error());
    const std::byte* h = fixed.data();
    if (load_le32(h) != kLocalSignature) return invalid("bad local file header");
    LocalHeader local;
    local.flags = load_le16(h + 6);
    local.method = load_le16(h + 8);
    local.crc32 = load_le32(h + 14);
    local.compressed_size = load_le32(h + 18);
    local.uncompressed_size = load_le32(h + 22);
    const std::size_t name_len = load_le16(h + 26);
    const std::size_t extra_len = load_le16(h + 28);
    std::vector<std::byte> variable(name_len + extra_len);
    if (auto r = source.read_exact(variable); !r) return io_failure(r.error());
    local.name.assign(reinterpret_cast<const char*>(variable.data()), name_len);
    local.data_start = rec.local_header_offset + kLocalHeaderSize + name_len + extra_len;

    const bool z64_usize = local.uncompressed_size == 0xFFFFFFFF, z64_csize = local.compressed_size == 0xFFFFFFFF;
    if (z64_usize || z64_csize) {
        ByteCursor cur(std::span<const std::byte>(variable).subspan(name_len));
        while (cur.remaining() >= 4) {
            const std::uint16_t id = *cur.u16le(), len = *cur.u16le();
            auto body = cur.take(len);
            if (!body) break;
            if (id != 0x0001) continue;
            ByteCursor field(*body);
            if (z64_usize) local.uncompressed_size = field.u64le().value_or(local.uncompressed_size);
            if (z64_csize) local.compressed_size = field.u64le().value_or(local.compressed_size);
            break;
        }
    }
    return local;
}

// A local header that disagrees with the directory on the name, the method or (unless they were
// deferred to a data descriptor) the sizes and CRC marks a spliced or damaged archive.
tl::expected<void, ZipFailure> check_local_header(const LocalHeader& local, const ZipEntryRecord& rec) {
    if (local.name != rec.name) return invalid("local header name does not match the central directory");
    if (local.method != rec.method) return invalid("local header method does not match the central directory");
    if ((local.flags & 0x0008) == 0) {
        if (local.compressed_size != rec.compressed_size || local.uncompressed_size != rec.uncompressed_size)
            return invalid("local header sizes do not match the central directory");
        if (local.crc32 != rec.crc32) return invalid("local header CRC does not match the central directory");
    }
    const auto end = checked_add(local.data_start, rec.compressed_size);
    if (!end || *end > rec.data_limit) return invalid("entry data overlaps the next entry or the central directory");
    return {};
}

}  // namespace

tl::expected<std::unique_ptr<Reader>, ZipFailure> ZipReader::open_entry(std::size_t index,
                                                                        const std::optional<Password>& password,
                                                                        JobProgress* progress) {
    if (index >= directory_->entries.size())
        return Failed(ZipFailure{ZipFailure::Kind::Other, "specified file not found in archive", {}, 0});
    const ZipEntryRecord& rec = directory_->entries[index];
    if (rec.encryption_problem != ZipEncryptionProblem::None)
        return Failed(ZipFailure{ZipFailure::Kind::UnsupportedArchive, rec.unsupported_encryption(), {}, 0});
    if (rec.method == zip_method::kAes && !rec.aes) return invalid("AES-encrypted entry without its extra field");
    const std::uint16_t method = rec.effective_method();
    if (!zip_method_supported(method))
        return Failed(ZipFailure{ZipFailure::Kind::UnsupportedMethod, {}, {}, method});
    if (rec.encrypted() && !password)
        return Failed(ZipFailure{ZipFailure::Kind::UnsupportedArchive, "Password required to decrypt file", {}, 0});
    if (!rec.encrypted() && method == zip_method::kStored && rec.compressed_size != rec.uncompressed_size)
        return invalid("stored entry with differing sizes");

    auto local = read_local_header(*source_, rec);
    if (!local) return tl::unexpected(local.error());
    if (auto r = check_local_header(*local, rec); !r) return tl::unexpected(r.error());
    if (auto r = move_to(*source_, local->data_start); !r) return io_failure(r.error());

    // The source is borrowed: the ZipReader that owns it outlives the entry stream.
    std::unique_ptr<Reader> raw =
        std::make_unique<ExactReader>(*source_, rec.compressed_size, "archive ends inside an entry's data");
    if (progress) raw = std::make_unique<SourceReader>(std::move(raw), *progress, false);

    std::optional<std::uint32_t> crc = rec.crc32;
    if (rec.encrypted() && rec.aes) {
        const std::size_t salt_size = winzip_aes_salt_size(rec.aes->strength);
        const std::size_t overhead = salt_size + kWinZipAesVerifierSize + kWinZipAesMacSize;
        if (rec.compressed_size < overhead) return invalid("encrypted entry too short");
        std::vector<std::byte> head(salt_size + kWinZipAesVerifierSize);
        if (auto r = raw->read_exact(head); !r) return io_failure(r.error());
        auto derived = WinZipAesCipher::derive(password->view(), rec.aes->strength, std::span(head).first(salt_size));
        if (!derived) return io_failure(derived.error());
        if (!std::equal(derived->second.begin(), derived->second.end(), head.begin() + static_cast<std::ptrdiff_t>(salt_size)))
            return Failed(ZipFailure{ZipFailure::Kind::WrongPassword, {}, {}, 0});
        raw = make_winzip_aes_reader(std::move(raw), std::move(derived->first), rec.compressed_size - overhead);
        // AE-2 leaves the CRC out; the authentication code stands for it.
        if (rec.aes->vendor_version == 2) crc.reset();
    } else if (rec.encrypted()) {
        if (rec.compressed_size < kZipCryptoHeaderSize) return invalid("encrypted entry too short");
        std::array<std::byte, kZipCryptoHeaderSize> head;
        if (auto r = raw->read_exact(head); !r) return io_failure(r.error());
        ZipCryptoKeys keys(password->view());
        // The check byte is the CRC's high byte, or the time's when the CRC came after the data
        // (writers differ on which they use then, so both are taken).
        std::vector<std::uint8_t> checks{static_cast<std::uint8_t>(rec.crc32 >> 24)};
        if (rec.has_data_descriptor()) checks.push_back(static_cast<std::uint8_t>(rec.dos_time >> 8));
        if (!zip_crypto_header_matches(keys, head, checks)) return Failed(ZipFailure{ZipFailure::Kind::WrongPassword, {}, {}, 0});
        raw = make_zip_crypto_reader(std::move(raw), keys);
    }

    Reader* packed = raw.get();
    auto decoded = open_zip_method(method, std::move(raw), rec.uncompressed_size);
    if (!decoded) return io_failure(decoded.error());
    return std::make_unique<CheckedEntryReader>(std::move(*decoded), packed, rec.uncompressed_size, crc);
}

Result<ZipReader> open_zip(const ArchiveSource& source) {
    auto stream = open_source(source);
    if (!stream) return tl::unexpected(EngineError::io(stream.error()));
    auto reader = ZipReader::open(std::move(*stream));
    if (!reader) return tl::unexpected(zip_error(reader.error()));
    return std::move(*reader);
}

EngineError read_error(IoError err) {
    if (auto limit = limit_exceeded_of(err)) return std::move(*limit);
    if (err.kind() == IoKind::InvalidData) return EngineError::wrong_password();
    return EngineError::read(std::move(err));
}

}  // namespace ravelbox
