/*
 * Writes a ZIP archive front to back: local headers and data entry by entry, then the central
 * directory and end records from what was remembered of each entry. Streamed data is checksummed,
 * compressed, encrypted if there is a password, and caught by a sink that holds small results in
 * memory. An open entry is closed by the start of the next one or by finish(), which comes last.
 * zip_pack_entry() runs the same coders without an archive, and add_packed() places its result
 * later.
 */
#include "formats/zip/zip_writer.h"

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "codecs/crc32.h"
#include "codecs/method_table.h"
#include "common/bytes.h"
#include "crypto/winzip_aes.h"
#include "formats/zip/zip_entry_coders.h"
#include "formats/zip/zip_request_method.h"

namespace ravelbox {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
// This and the 16-bit one below are the format's marks for "see the ZIP64 record", so a real value
// equal to the mark needs ZIP64 too; hence the >= tests further down.
constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagUtf8 = 0x0800;

// Made by a Unix host (3), to version 6.3 of the format, so readers take the mode from the high
// half of the external attributes.
constexpr std::uint16_t kVersionMadeBy = 3 << 8 | 63;

constexpr std::uint16_t kExtraZip64 = 0x0001;
constexpr std::uint16_t kExtraTimestamp = 0x5455;
constexpr std::uint16_t kExtraAes = 0x9901;

constexpr std::size_t kLocalHeaderFixed = 30;
// An entry whose packed bytes stay below this is held in memory and written after its header,
// which then carries the real sizes; a bigger one streams out behind a header patched at its end.
constexpr std::size_t kInlineLimit = 1 << 20;
constexpr std::size_t kAesChunk = 65536;

// Lays numbers out low byte first, as ZIP wants, whatever the machine's own order: u32(0x04034b50)
// gives the bytes 50 4b 03 04.
class ByteBuilder {
public:
    void u8(std::uint8_t v) { bytes.push_back(static_cast<std::byte>(v)); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v));
        u32(static_cast<std::uint32_t>(v >> 32));
    }
    void text(std::string_view s) {
        const auto* p = reinterpret_cast<const std::byte*>(s.data());
        bytes.insert(bytes.end(), p, p + s.size());
    }
    std::vector<std::byte> bytes;
};

bool is_ascii(std::string_view s) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass
    // as ASCII.
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The format version a reader needs, times ten: 20 is version 2.0. Callers raise the result for
// ZIP64 (45) and AES (51).
std::uint16_t version_for_method(std::uint16_t method) {
    switch (method) {
    case zip_method::kStored: return 10;
    case zip_method::kDeflate: return 20;
    case zip_method::kBzip2: return 46;
    default: return 63;
    }
}

ZipWriteFailure io_failure(IoError err) { return ZipWriteFailure{std::move(err), {}}; }

// Counts the entry's packed bytes; holds them while they are few.
class EntrySink final : public Writer {
public:
    // spill puts the entry's header into out; it is called once, just before the first packed
    // bytes go there.
    EntrySink(BufferedOutput& out, std::function<IoResult<void>()> spill) : out_(out), spill_(std::move(spill)) {}
    IoResult<void> write(std::span<const std::byte> data) override {
        packed_ += data.size();
        if (!spilled_) {
            // The limit itself is still held. The write that would pass it is not split: it goes
            // out whole, after the header and the bytes held so far.
            if (held_.size() + data.size() <= kInlineLimit) {
                held_.insert(held_.end(), data.begin(), data.end());
                return {};
            }
            spilled_ = true;
            if (auto r = spill_(); !r) return r;
            if (auto r = out_.write(held_); !r) return r;
            held_.clear();
            // clear() alone would keep the buffer's capacity for as long as the big entry streams
            // on.
            held_.shrink_to_fit();
        }
        return out_.write(data);
    }
    bool spilled() const { return spilled_; }
    // Counts the salt, verifier and authentication code too, since they pass through write(): 16 +
    // 2 + 10 = 28 bytes for AES-256, which ZIP includes in the compressed size.
    std::uint64_t packed() const { return packed_; }
    std::span<const std::byte> held() const { return held_; }

private:
    BufferedOutput& out_;
    std::function<IoResult<void>()> spill_;
    std::vector<std::byte> held_;
    std::uint64_t packed_ = 0;
    bool spilled_ = false;
};

// WinZip AES-256 over the packed bytes: salt and verifier first, the authentication code last.
class AesStage final : public StreamEncoder {
public:
    // Salt and verifier must already be in out; this stage adds only the encrypted bytes and the
    // code.
    AesStage(Writer& out, WinZipAesCipher cipher) : out_(out), cipher_(std::move(cipher)) {}
    IoResult<void> write(std::span<const std::byte> data) override {
        while (!data.empty()) {
            const std::size_t n = std::min(data.size(), chunk_.size());
            // The cipher works in place and the input is read-only, so each piece is copied first:
            // 150000 bytes go as 65536, 65536 and 18928.
            std::memcpy(chunk_.data(), data.data(), n);
            const auto piece = std::span(chunk_).first(n);
            if (auto r = cipher_.crypt(piece); !r) return r;
            // The code covers the encrypted bytes, so this follows crypt(); the other way round,
            // readers would reject the entry.
            if (auto r = cipher_.authenticate(piece); !r) return r;
            if (auto r = out_.write(piece); !r) return r;
            data = data.subspan(n);
        }
        return {};
    }
    IoResult<void> finish() override {
        auto mac = cipher_.mac();
        if (!mac) return tl::unexpected(mac.error());
        return out_.write(*mac);
    }

private:
    Writer& out_;
    WinZipAesCipher cipher_;
    std::vector<std::byte> chunk_ = std::vector<std::byte>(kAesChunk);
};

}  // namespace

// What is remembered of an entry until finish() writes the central directory. The local header is
// made from the same record, so the two descriptions agree.
struct ZipWriter::CentralRecord {
    std::string name;
    std::uint16_t version_needed = 20;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    DosDateTime modified;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint32_t external = 0;
    std::optional<std::uint32_t> unix_mtime;
    // Chosen before the data is seen: the sizes then go into a ZIP64 extra field, for which no
    // room can be made once data follows the header.
    bool large = false;
    // The real method behind method 99.
    std::optional<std::uint16_t> aes_method;
};

namespace {

std::vector<std::byte> aes_extra(std::uint16_t real_method) {
    ByteBuilder b;
    b.u16(kExtraAes);
    // Length of the rest: version 2, vendor 2, strength 1, method 2.
    b.u16(7);
    b.u16(2);  // AE-2: the CRC field is left 0, the authentication code protects the data
    b.text("AE");
    b.u8(static_cast<std::uint8_t>(AesStrength::Aes256));
    b.u16(real_method);
    return b.bytes;
}

void timestamp_extra(ByteBuilder& b, std::uint32_t mtime) {
    b.u16(kExtraTimestamp);
    // Five bytes follow: flags with only the modification-time bit set, then the time in four.
    b.u16(5);
    b.u8(0x01);
    b.u32(mtime);
}

// Built twice for an entry that spilled, first with provisional values and then with the final
// ones. Its length must therefore depend only on the name and on which extras are present, not on
// the sizes, or the patch in close() would hit the wrong bytes.
std::vector<std::byte> local_header(const ZipWriter::CentralRecord& r) {
    ByteBuilder b;
    b.u32(kLocalSignature);
    b.u16(r.version_needed);
    b.u16(r.flags);
    b.u16(r.method);
    b.u16(r.modified.time);
    b.u16(r.modified.date);
    b.u32(r.crc);
    b.u32(r.large ? kMax32 : static_cast<std::uint32_t>(r.packed));
    b.u32(r.large ? kMax32 : static_cast<std::uint32_t>(r.size));
    ByteBuilder extra;
    if (r.large) {
        extra.u16(kExtraZip64);
        extra.u16(16);
        // The unpacked size comes first here, the reverse of the fixed part. This field stays
        // ahead of the other extras because close() computes its position.
        extra.u64(r.size);
        extra.u64(r.packed);
    }
    if (r.unix_mtime) timestamp_extra(extra, *r.unix_mtime);
    if (r.aes_method) {
        const auto aes = aes_extra(*r.aes_method);
        extra.bytes.insert(extra.bytes.end(), aes.begin(), aes.end());
    }
    // make_record() refuses names above 65535 bytes, so the cast loses nothing; the extras come to
    // 20 + 9 + 11 = 40 bytes at most.
    b.u16(static_cast<std::uint16_t>(r.name.size()));
    b.u16(static_cast<std::uint16_t>(extra.bytes.size()));
    b.text(r.name);
    b.bytes.insert(b.bytes.end(), extra.bytes.begin(), extra.bytes.end());
    return b.bytes;
}

// Each value moves to the ZIP64 field on its own, in the fixed order size, packed, offset, and a
// reader tells from the marks which are there. A small entry at offset 5 GiB, not marked large,
// gets a field of 8 bytes holding the offset alone.
void central_header(ByteBuilder& b, const ZipWriter::CentralRecord& r) {
    const bool big_size = r.large || r.size >= kMax32;
    const bool big_packed = r.large || r.packed >= kMax32;
    const bool big_offset = r.offset >= kMax32;
    ByteBuilder extra;
    if (big_size || big_packed || big_offset) {
        extra.u16(kExtraZip64);
        extra.u16(static_cast<std::uint16_t>(8 * (int{big_size} + int{big_packed} + int{big_offset})));
        if (big_size) extra.u64(r.size);
        if (big_packed) extra.u64(r.packed);
        if (big_offset) extra.u64(r.offset);
    }
    if (r.unix_mtime) timestamp_extra(extra, *r.unix_mtime);
    if (r.aes_method) {
        const auto aes = aes_extra(*r.aes_method);
        extra.bytes.insert(extra.bytes.end(), aes.begin(), aes.end());
    }
    // A far offset can call for 45 here although the entry's local header, which holds no offset,
    // names a lower version.
    const std::uint16_t needed =
        big_size || big_packed || big_offset ? std::max<std::uint16_t>(r.version_needed, 45) : r.version_needed;
    b.u32(kCentralSignature);
    b.u16(kVersionMadeBy);
    b.u16(needed);
    b.u16(r.flags);
    b.u16(r.method);
    b.u16(r.modified.time);
    b.u16(r.modified.date);
    b.u32(r.crc);
    b.u32(big_packed ? kMax32 : static_cast<std::uint32_t>(r.packed));
    b.u32(big_size ? kMax32 : static_cast<std::uint32_t>(r.size));
    b.u16(static_cast<std::uint16_t>(r.name.size()));
    b.u16(static_cast<std::uint16_t>(extra.bytes.size()));
    b.u16(0);  // comment
    b.u16(0);  // disk
    b.u16(0);  // internal attributes
    b.u32(r.external);
    b.u32(big_offset ? kMax32 : static_cast<std::uint32_t>(r.offset));
    b.text(r.name);
    b.bytes.insert(b.bytes.end(), extra.bytes.begin(), extra.bytes.end());
}

}  // namespace

namespace {

// 4294967294 is the largest size that fits without the ZIP64 field, as one more is the mark
// itself. A large entry has 64-bit room and passes.
ZipWriteResult<void> check_fits(const ZipWriter::CentralRecord& record) {
    if (!record.large && (record.packed >= kMax32 || record.size >= kMax32))
        return tl::unexpected(
            ZipWriteFailure{{}, "entry \"" + record.name + "\" grew past 4 GiB after it was measured"});
    return {};
}

// Appends to the caller's vector, which must outlive the coders that write into it.
class VectorSink final : public Writer {
public:
    explicit VectorSink(std::vector<std::byte>& bytes) : bytes_(bytes) {}
    IoResult<void> write(std::span<const std::byte> data) override {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return {};
    }

private:
    std::vector<std::byte>& bytes_;
};

// The compressor, then with a password the cipher (salt and verifier first), into a sink.
class CoderChain {
public:
    // Built from the sink backwards, since each stage is given the one it writes to.
    ZipWriteResult<void> open(Writer& sink, std::uint16_t method, std::optional<std::int64_t> level,
                              const std::optional<Password>& password, std::uint64_t expected_size) {
        Writer* next = &sink;
        if (password) {
            // A new salt for each entry gives each its own keys under one password. WinZip AES
            // starts its counter at the same value every time, so repeated keys would repeat the
            // key stream.
            std::array<std::byte, 16> salt{};
            if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), static_cast<int>(salt.size())) != 1)
                return tl::unexpected(ZipWriteFailure{{}, "the system's random source failed"});
            auto derived = WinZipAesCipher::derive(password->view(), AesStrength::Aes256, salt);
            if (!derived) return tl::unexpected(io_failure(derived.error()));
            // Past the cipher, straight to the sink: a reader needs the salt to derive the keys
            // and the verifier to check the password before it can decrypt.
            if (auto r = sink.write(salt); !r) return tl::unexpected(io_failure(r.error()));
            if (auto r = sink.write(derived->second); !r) return tl::unexpected(io_failure(r.error()));
            aes_ = std::make_unique<AesStage>(sink, std::move(derived->first));
            next = aes_.get();
        }
        auto encoder = zip_entry_encoder(method, level, *next, expected_size);
        if (!encoder) return tl::unexpected(io_failure(encoder.error()));
        encoder_ = std::move(*encoder);
        return {};
    }
    ZipWriteResult<void> write(std::span<const std::byte> data) {
        if (auto r = encoder_->write(data); !r) return tl::unexpected(io_failure(r.error()));
        return {};
    }
    // The compressor ends first, because its last bytes must still be encrypted and covered by the
    // authentication code.
    ZipWriteResult<void> finish() {
        if (auto r = encoder_->finish(); !r) return tl::unexpected(io_failure(r.error()));
        if (aes_)
            if (auto r = aes_->finish(); !r) return tl::unexpected(io_failure(r.error()));
        return {};
    }

private:
    // Declared before encoder_, so destroyed after it: the encoder was given this stage to write
    // to.
    std::unique_ptr<StreamEncoder> aes_;
    std::unique_ptr<StreamEncoder> encoder_;
};

}  // namespace

// One entry being written: its data runs through the compressor, then the cipher, into the sink.
class ZipEntryStream {
public:
    // The callback keeps `this`, so the object must not move once built; ZipWriter holds it by
    // pointer.
    ZipEntryStream(BufferedOutput& out, ZipWriter::CentralRecord record)
        : out_(out), record_(std::move(record)), sink_(out, [this] { return write_placeholder(); }) {}

    ZipWriteResult<void> open(std::uint16_t method, std::optional<std::int64_t> level,
                              const std::optional<Password>& password, std::uint64_t expected_size) {
        return chain_.open(sink_, method, level, password, expected_size);
    }

    ZipWriteResult<void> write(std::span<const std::byte> data) {
        // The checksum and size describe the data before compression, so they are taken ahead of
        // the chain.
        record_.crc = crc32_update(record_.crc, data);
        record_.size += data.size();
        return chain_.write(data);
    }

    ZipWriteResult<ZipWriter::CentralRecord> close() {
        // Finishing can push out the bytes that make the sink spill, so packed() and spilled() are
        // read only afterwards.
        if (auto r = chain_.finish(); !r) return tl::unexpected(r.error());
        record_.packed = sink_.packed();
        if (auto r = check_fits(record_); !r) return tl::unexpected(r.error());
        // Done before the header is built, so that the header and the returned record both carry
        // 0.
        if (record_.aes_method) record_.crc = 0;
        const auto header = local_header(record_);
        if (sink_.spilled()) {
            // crc, packed and unpacked size in the fixed part; for ZIP64 the sizes in the extra.
            if (auto r = out_.write_at(record_.offset + 14, std::span(header).subspan(14, 12)); !r)
                return tl::unexpected(io_failure(r.error()));
            if (record_.large) {
                // Skips the fixed part, the name, and the field's id and length: for "a.txt" 30 +
                // 5 + 4 = 39, where the 16 bytes of sizes begin.
                const std::size_t at = kLocalHeaderFixed + record_.name.size() + 4;
                if (auto r = out_.write_at(record_.offset + at, std::span(header).subspan(at, 16)); !r)
                    return tl::unexpected(io_failure(r.error()));
            }
        } else {
            // None of this entry is in the output yet, so the header goes out complete and needs
            // no patch.
            if (auto r = out_.write(header); !r) return tl::unexpected(io_failure(r.error()));
            if (auto r = out_.write(sink_.held()); !r) return tl::unexpected(io_failure(r.error()));
        }
        return record_;
    }

private:
    // The checksum and sizes in it are only what has been counted so far; close() overwrites them.
    IoResult<void> write_placeholder() { return out_.write(local_header(record_)); }

    BufferedOutput& out_;
    ZipWriter::CentralRecord record_;
    // Declared before chain_, whose coders write into it, so it outlives them.
    EntrySink sink_;
    CoderChain chain_;
};

// Needs no place in the archive yet. add_packed() must get the same method and password options,
// as it describes the bytes from its options and not from the bytes themselves.
ZipWriteResult<ZipPacked> zip_pack_entry(std::span<const std::byte> data, const ZipEntryOptions& options) {
    const auto method = zip_method_number(options.method);
    if (!method) return tl::unexpected(ZipWriteFailure{{}, "compression method not supported for writing"});
    ZipPacked packed;
    VectorSink sink(packed.bytes);
    CoderChain chain;
    if (auto r = chain.open(sink, *method, options.level, options.password, data.size()); !r)
        return tl::unexpected(r.error());
    if (auto r = chain.write(data); !r) return tl::unexpected(r.error());
    if (auto r = chain.finish(); !r) return tl::unexpected(r.error());
    packed.crc = crc32_update(0, data);
    packed.size = data.size();
    return packed;
}

ZipWriter::ZipWriter(BufferedOutput& out) : out_(out) {}
// Defined here, where ZipEntryStream is complete and can be deleted. It writes nothing: without
// finish() the archive has no central directory.
ZipWriter::~ZipWriter() = default;

ZipWriteResult<ZipWriter::CentralRecord> ZipWriter::make_record(std::string_view name, const ZipEntryOptions& options,
                                                               std::uint32_t type_bits) {
    if (finished_) return tl::unexpected(ZipWriteFailure{{}, "the archive is already finished"});
    // Comes before the offset is taken below, which must lie behind the last byte of the previous
    // entry.
    if (auto r = end_entry(); !r) return tl::unexpected(r.error());
    if (name.size() > kMax16) return tl::unexpected(ZipWriteFailure{{}, "entry name too long"});
    // The name counts as used from here on, even if a later step fails.
    if (!names_.emplace(name).second)
        return tl::unexpected(ZipWriteFailure{{}, "duplicate entry name: " + std::string(name)});
    const auto method = zip_method_number(options.method);
    if (!method) return tl::unexpected(ZipWriteFailure{{}, "compression method not supported for writing"});

    CentralRecord record;
    record.name = std::string(name);
    record.method = *method;
    record.modified = options.modified;
    record.unix_mtime = options.unix_mtime;
    record.large = options.large_file;
    record.offset = out_.position();
    record.version_needed = version_for_method(*method);
    if (record.large) record.version_needed = std::max<std::uint16_t>(record.version_needed, 45);
    // ASCII names read the same with or without the flag; other names must arrive as UTF-8 for it
    // to be true.
    if (!is_ascii(name)) record.flags |= kFlagUtf8;
    if (options.password) {
        record.flags |= kFlagEncrypted;
        // The header names the AES method and the extra field the real one, which begin() reads
        // back to choose the encoder.
        record.aes_method = *method;
        record.method = zip_method::kAes;
        record.version_needed = std::max<std::uint16_t>(record.version_needed, 51);
    }
    std::uint32_t mode = options.permissions.value_or(type_bits == 0100000 ? 0644 : 0755);
    // Below 01000 there are only permission bits, so the type is added: 0644 for a file becomes
    // 0100644. Higher values are used as given.
    if (mode < 01000) mode |= type_bits;
    // The mode fills the upper half, and 0x10 is the MS-DOS folder attribute: a folder with 0755
    // gives 0x41ED0010.
    record.external = mode << 16 | (type_bits == 040000 ? 0x10 : 0);
    return record;
}

ZipWriteResult<void> ZipWriter::begin(std::string_view name, const ZipEntryOptions& options, std::uint32_t type_bits,
                                      std::uint64_t expected_size) {
    auto record = make_record(name, options, type_bits);
    if (!record) return tl::unexpected(record.error());
    const std::uint16_t method = record->aes_method.value_or(record->method);
    entry_ = std::make_unique<ZipEntryStream>(out_, std::move(*record));
    return entry_->open(method, options.level, options.password, expected_size);
}

// The sizes are known beforehand, so an entry that does not fit is refused before any of it is
// written, and the header needs no patch.
ZipWriteResult<void> ZipWriter::add_packed(std::string_view name, const ZipEntryOptions& options, ZipPacked packed) {
    auto record = make_record(name, options, 0100000);
    if (!record) return tl::unexpected(record.error());
    record->crc = record->aes_method ? 0 : packed.crc;
    record->size = packed.size;
    record->packed = packed.bytes.size();
    if (auto r = check_fits(*record); !r) return r;
    if (auto r = out_.write(local_header(*record)); !r) return tl::unexpected(io_failure(r.error()));
    if (auto r = out_.write(packed.bytes); !r) return tl::unexpected(io_failure(r.error()));
    central_.push_back(std::move(*record));
    return {};
}

// Does nothing when no entry is open, so starting an entry and finish() can call it without
// asking. A failed close still drops the entry, which then stays out of the central directory.
ZipWriteResult<void> ZipWriter::end_entry() {
    if (!entry_) return {};
    auto record = entry_->close();
    entry_.reset();
    if (!record) return tl::unexpected(record.error());
    central_.push_back(std::move(*record));
    return {};
}

// expected_size is only passed on to the encoder; the recorded size is counted from what write()
// receives.
ZipWriteResult<void> ZipWriter::start_file(std::string_view name, const ZipEntryOptions& options,
                                           std::uint64_t expected_size) {
    return begin(name, options, 0100000, expected_size);
}

ZipWriteResult<void> ZipWriter::write(std::span<const std::byte> data) {
    if (!entry_) return tl::unexpected(ZipWriteFailure{{}, "no entry is open"});
    return entry_->write(data);
}

// A folder has no data, so the file options are dropped; with a password kept, the salt, verifier
// and code would give it content.
ZipWriteResult<void> ZipWriter::add_folder(std::string_view name, const ZipEntryOptions& options) {
    ZipEntryOptions folder = options;
    folder.method = 0;
    folder.level.reset();
    folder.password.reset();
    folder.large_file = false;
    if (auto r = begin(name, folder, 040000); !r) return r;
    return end_entry();
}

// The target path is the entry's data, and the type bits in the mode mark it as a link. The
// password is kept, so the target is encrypted as file data is.
ZipWriteResult<void> ZipWriter::add_link(std::string_view name, std::string_view target,
                                         const ZipEntryOptions& options) {
    ZipEntryOptions link = options;
    link.method = 0;
    link.level.reset();
    link.large_file = false;
    if (auto r = begin(name, link, 0120000); !r) return r;
    if (auto r = write(std::as_bytes(std::span(target.data(), target.size()))); !r) return r;
    return end_entry();
}

ZipWriteResult<void> ZipWriter::finish() {
    if (auto r = end_entry(); !r) return r;
    // Set before the directory is written, so that even after a failed write no entry can be
    // started behind it.
    finished_ = true;
    const std::uint64_t cd_offset = out_.position();
    ByteBuilder cd;
    for (const auto& record : central_) {
        central_header(cd, record);
        // Written out in pieces of about 1 MiB, so a directory of very many entries is not built
        // whole in memory.
        if (cd.bytes.size() >= kInlineLimit) {
            if (auto r = out_.write(cd.bytes); !r) return tl::unexpected(io_failure(r.error()));
            cd.bytes.clear();
        }
    }
    if (auto r = out_.write(cd.bytes); !r) return tl::unexpected(io_failure(r.error()));
    // Also where the ZIP64 end record starts, if there is one; the locator below points to it.
    const std::uint64_t cd_end = out_.position();
    const std::uint64_t cd_size = cd_end - cd_offset;
    const std::uint64_t count = central_.size();
    ByteBuilder end;
    // 65534 entries still fit the plain end record; 65535 is the mark, so it already needs ZIP64.
    const bool zip64 = count >= kMax16 || cd_size >= kMax32 || cd_offset >= kMax32;
    if (zip64) {
        end.u32(kZip64EndSignature);
        // Length of the rest of this record, without the signature and this field: 2 + 2 + 4 + 4 +
        // 4 * 8 = 44.
        end.u64(44);
        end.u16(kVersionMadeBy);
        end.u16(45);
        end.u32(0);
        end.u32(0);
        // Entries on this disk, then in total: equal, as the archive is one disk.
        end.u64(count);
        end.u64(count);
        end.u64(cd_size);
        end.u64(cd_offset);
        end.u32(kZip64LocatorSignature);
        end.u32(0);
        end.u64(cd_end);
        end.u32(1);
    }
    end.u32(kEndSignature);
    end.u16(0);
    end.u16(0);
    // Values too big are capped at their mark, which sends the reader to the ZIP64 record, while
    // the others stay real: 10 entries with the directory at 5 GiB give a count of 10 and an
    // offset of 0xFFFFFFFF.
    end.u16(static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
    end.u16(static_cast<std::uint16_t>(std::min<std::uint64_t>(count, kMax16)));
    end.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, kMax32)));
    end.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_offset, kMax32)));
    end.u16(0);
    if (auto r = out_.write(end.bytes); !r) return tl::unexpected(io_failure(r.error()));
    return {};
}

}  // namespace ravelbox
