/*
 * Presents an encrypted RAR volume as if it had been written without encryption, with nothing
 * written to disk. rar5_view() and rar4_view() walk the headers once and describe the result as a
 * list of segments in archive order: rewritten headers held in memory, stretches of the file as
 * they are, and stretches decrypted when read. ViewBytes then answers reads at any offset by
 * finding the segment that covers it. A header whose flags or sizes change gets a new checksum,
 * and its packed size must equal the length of the data segment after it, or the next header would
 * be looked for in the wrong place. For solid 4.x archives a last step searches for the unpadded
 * lengths by trial decoding.
 */
#include "formats/rar/rar_view.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"
#include "common/fd_io.h"
#include "formats/rar/rar_codes.h"
#include "formats/rar/rar_headers.h"

namespace ravelbox::rar {
namespace {

// A file seen from offset_ on, as if it began there. A read at or past the end succeeds with `got`
// 0; false means that the file could not be read.
class FileBytes final : public VolumeBytes {
public:
    FileBytes(UniqueFd fd, std::uint64_t offset, std::uint64_t size) : fd_(std::move(fd)), offset_(offset), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read_at(std::uint64_t offset, std::span<std::byte> out, std::size_t& got) override {
        got = 0;
        if (offset >= size_) return true;
        // Cut to what is left: with a size of 100, a 64-byte read at 80 gives 20 bytes.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - offset));
        if (!pread_full(fd_.get(), offset_ + offset, out.first(n))) return false;
        got = n;
        return true;
    }

private:
    UniqueFd fd_;
    std::uint64_t offset_;
    std::uint64_t size_;
};

// One stretch of a view: bytes of its own, bytes of the file, or file bytes decrypted.
struct Segment {
    enum class Kind : std::uint8_t { Literal, Plain, Decrypt };
    Kind kind = Kind::Plain;
    std::uint64_t length = 0;        // in the view
    std::vector<std::byte> literal;
    std::uint64_t file_offset = 0;   // Plain, Decrypt: where the bytes are in the file
    // The length in the view may be smaller: 20 stored bytes lie in 32 bytes of ciphertext.
    std::uint64_t cipher_length = 0; // Decrypt: whole AES blocks in the file
    std::array<std::uint8_t, 32> key{};
    std::size_t key_size = 0;        // 32 (5.x) or 16 (4.x)
    std::array<std::uint8_t, 16> iv{};

    // The destructor below would suppress the implicit moves, so all of them are declared. Moving
    // copies the key array, and each copy is wiped by its own destructor.
    Segment() = default;
    Segment(const Segment&) = default;
    Segment(Segment&&) = default;
    Segment& operator=(const Segment&) = default;
    Segment& operator=(Segment&&) = default;
    ~Segment() { OPENSSL_cleanse(key.data(), key.size()); }
};

class ViewBytes final : public VolumeBytes {
public:
    ViewBytes(UniqueFd fd, std::vector<Segment> segments) : fd_(std::move(fd)), segments_(std::move(segments)) {
        // starts_ holds the running sum of the lengths, so it is sorted as the search in read_at()
        // needs. Lengths 8, 0 and 100 give starts 0, 8, 8 and a size of 108.
        for (const Segment& s : segments_) {
            starts_.push_back(size_);
            size_ += s.length;
        }
    }
    std::uint64_t size() const override { return size_; }

    bool read_at(std::uint64_t offset, std::span<std::byte> out, std::size_t& got) override {
        got = 0;
        while (got < out.size() && offset < size_) {
            // The last segment starting at or before the offset. With starts 0, 8, 8 an offset of
            // 8 finds the third, passing over the empty one, so the chosen segment has at least
            // one byte to give and the loop moves on.
            const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
            const std::size_t i = static_cast<std::size_t>(it - starts_.begin()) - 1;
            const Segment& s = segments_[i];
            const std::uint64_t within = offset - starts_[i];
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(out.size() - got, s.length - within));
            const auto dest = out.subspan(got, n);
            switch (s.kind) {
            case Segment::Kind::Literal: std::memcpy(dest.data(), s.literal.data() + within, n); break;
            case Segment::Kind::Plain:
                if (!pread_full(fd_.get(), s.file_offset + within, dest)) return false;
                break;
            case Segment::Kind::Decrypt:
                if (!decrypt(s, within, dest)) return false;
                break;
            }
            got += n;
            offset += n;
        }
        return true;
    }

private:
    // CBC decrypts any block from the one before it, so a read may start anywhere.
    bool decrypt(const Segment& s, std::uint64_t within, std::span<std::byte> dest) {
        // The blocks that cover the range; dest is not empty here, so the subtraction below cannot
        // wrap. For 30 bytes at 20 these are blocks 1 to 3: 48 bytes are decrypted and the copy
        // starts 4 bytes into them.
        const std::uint64_t first = within / 16;
        const std::uint64_t last = (within + dest.size() - 1) / 16;
        if ((last + 1) * 16 > s.cipher_length) return false;
        std::array<std::uint8_t, 16> iv = s.iv;
        // The segment's own IV serves block 0 alone; a later block needs the ciphertext block
        // before it.
        if (first > 0 && !pread_full(fd_.get(), s.file_offset + (first - 1) * 16, std::as_writable_bytes(std::span(iv))))
            return false;
        cipher_.resize(static_cast<std::size_t>((last - first + 1) * 16));
        clear_.resize(cipher_.size());
        if (!pread_full(fd_.get(), s.file_offset + first * 16, cipher_)) return false;
        if (!aes_cbc_decrypt(std::span(s.key.data(), s.key_size), iv, cipher_, clear_)) return false;
        std::memcpy(dest.data(), clear_.data() + (within - first * 16), dest.size());
        return true;
    }

    UniqueFd fd_;
    std::vector<Segment> segments_;
    std::vector<std::uint64_t> starts_;
    std::uint64_t size_ = 0;
    // Working buffers kept between reads, which makes read_at() unfit for two threads on one view.
    std::vector<std::byte> cipher_, clear_;
};

// Where a compressed 5.x stream really ends inside its padded, decrypted data: the decoder reads
// blocks until the data runs out, so the padding must not look like more data. Each block header
// is a flag byte, a check byte and 1-3 size bytes; the block flagged last ends the stream.
std::optional<std::uint64_t> compressed_length(ViewBytes& data, std::uint64_t available) {
    // Returns the offset just past the last block. With flags 0x48 the size takes two bytes; if
    // they are 0x10 and 0x02, the size is 528, pos moves by 2 + 2 + 528 to 532, and bit 0x40 ends
    // the stream there.
    std::uint64_t pos = 0;
    for (int blocks = 0; blocks < (1 << 24); ++blocks) {
        std::byte head[5];
        std::size_t got = 0;
        // Five bytes are the longest header, but the last block may be shorter than that, so a
        // short read is accepted as long as the smallest header fits.
        if (!data.read_at(pos, head, got) || got < 3) return std::nullopt;
        const auto flags = std::to_integer<unsigned>(head[0]);
        const unsigned count = ((flags >> 3) & 3) + 1;
        if (count == 4 || got < 2 + count) return std::nullopt;
        std::uint64_t size = 0;
        for (unsigned i = 0; i < count; ++i) size |= std::to_integer<std::uint64_t>(head[2 + i]) << (8 * i);
        pos += 2 + count + size;
        // A block reaching past the data means that this is no such stream, as the noise from a
        // wrong key would show.
        if (pos > available) return std::nullopt;
        if (flags & 0x40) return pos;
    }
    return std::nullopt;
}

// Reads a number stored seven bits a byte, lowest first, with the high bit set on all but its last
// byte: 0x96 0x01 gives 22 + 128 = 150. pos is left after the bytes used. Nothing is returned when
// the bytes run out first or ten bytes bring no end.
std::optional<std::uint64_t> vint_at(std::span<const std::byte> bytes, std::size_t& pos) {
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 64 && pos < bytes.size(); shift += 7) {
        const auto b = std::to_integer<std::uint64_t>(bytes[pos++]);
        value |= (b & 0x7F) << shift;
        if ((b & 0x80) == 0) return value;
    }
    return std::nullopt;
}

void put_vint(std::vector<std::byte>& out, std::uint64_t v) {
    // The body runs at least once, so that zero still takes one byte.
    do {
        auto b = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
        if (v != 0) b |= 0x80;
        out.push_back(std::byte{b});
    } while (v != 0);
}

void append(std::vector<std::byte>& out, std::span<const std::byte> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// A header as stored: CRC-32, then the size field and what it counts.
std::vector<std::byte> sealed(const std::vector<std::byte>& body) {
    // The checksum covers the size field as well as the body, so both are joined before it is
    // computed.
    std::vector<std::byte> sized;
    put_vint(sized, body.size());
    append(sized, body);
    std::vector<std::byte> out(4);
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(sized.data()), static_cast<uInt>(sized.size())));
    store_le32(out.data(), crc);
    append(out, sized);
    return out;
}

Segment literal(std::vector<std::byte> bytes) {
    Segment s;
    s.kind = Segment::Kind::Literal;
    s.length = bytes.size();
    s.literal = std::move(bytes);
    return s;
}

Segment plain(std::uint64_t at, std::uint64_t length) {
    Segment s;
    s.kind = Segment::Kind::Plain;
    s.file_offset = at;
    s.length = length;
    return s;
}

// What rewrite() makes of a header. Without an encryption record `crypt` and `header` stay empty
// and the caller keeps the block as the archive has it.
struct Rewritten {
    std::vector<std::byte> header;  // sealed
    std::optional<RarCrypt> crypt;
    std::uint64_t data_length = 0;  // in the view
    bool stored = false;
};

// A file or service header without its encryption record (and, where checksums are keyed,
// without its CRC and hash, which the layer checks itself); stored data keeps its true length.
std::optional<Rewritten> rewrite(const RarVolumeReader::RawBlock& raw,
                                 std::optional<std::uint64_t> data_length = std::nullopt) {
    const std::span<const std::byte> h(raw.header);
    // The extra area is the tail of the header; what comes before it are the fixed fields.
    const std::size_t fields_end = h.size() - static_cast<std::size_t>(raw.extra_size);
    std::vector<std::byte> extra;
    std::optional<RarCrypt> crypt;
    std::vector<std::pair<std::size_t, std::size_t>> hash_records;
    for (std::size_t pos = fields_end; pos < h.size();) {
        const std::size_t record_at = pos;
        const auto size = vint_at(h, pos);
        // The size counts from the type on, and a record has to end inside the header.
        if (!size || *size == 0 || *size > h.size() - pos) return std::nullopt;
        const std::size_t end = pos + static_cast<std::size_t>(*size);
        std::size_t p = pos;
        const auto type = vint_at(h, p);
        if (!type) return std::nullopt;
        if (*type == 1) {
            const auto version = vint_at(h, p);
            const auto flags = vint_at(h, p);
            // 33 bytes are one for the iteration count, 16 of salt and 16 of IV. With the password
            // check 12 more follow, of which the first 8 are kept.
            if (!version || !flags || end - p < 33) return std::nullopt;
            RarCrypt c;
            c.present = true;
            c.kdf_log2 = std::to_integer<std::uint8_t>(h[p]);
            std::memcpy(c.salt.data(), h.data() + p + 1, 16);
            std::memcpy(c.iv.data(), h.data() + p + 17, 16);
            c.hashes_keyed = *flags & 2;
            if (*flags & 1) {
                if (end - p < 45) return std::nullopt;
                std::memcpy(c.check.data(), h.data() + p + 33, 8);
                c.has_check = true;
            }
            crypt = c;
        } else if (*type == 2) {
            // Set aside, since the encryption record that decides their fate may come after them.
            hash_records.emplace_back(record_at, end);
        } else {
            append(extra, h.subspan(record_at, end - record_at));
        }
        pos = end;
    }
    Rewritten out;
    out.data_length = raw.data_size;
    if (!crypt) return out;
    out.crypt = crypt;
    if (!crypt->hashes_keyed)
        for (const auto& [from, to] : hash_records) append(extra, h.subspan(from, to - from));

    // The fields are walked to find where the checksum lies and what the compression field says;
    // apart from the flags they are copied as they stand.
    std::size_t p = raw.fields_at;
    const auto file_flags = vint_at(h, p);
    const std::size_t after_flags = p;
    const auto unpacked = vint_at(h, p);
    const auto attributes = vint_at(h, p);
    if (!file_flags || !unpacked || !attributes) return std::nullopt;
    if (*file_flags & 0x02) p += 4;
    const std::size_t crc_at = p;
    const bool drop_crc = crypt->hashes_keyed && (*file_flags & 0x04);
    if (*file_flags & 0x04) p += 4;
    const std::size_t after_crc = p;
    const auto info = vint_at(h, p);
    // vint_at() was bounded by the whole header, so the fields may have run on into the extra
    // area; that is refused here.
    if (!info || p > fields_end) return std::nullopt;
    // Bits 7 to 9 are the method, 0 for stored: 0x180 gives method 3, a compressed item.
    out.stored = ((*info >> 7) & 7) == 0;
    // 20 stored bytes padded to 32 are told as 20. An unpacked size above the packed one cannot be
    // this block's length, and the packed size stays.
    if (out.stored && *unpacked <= raw.data_size) out.data_length = *unpacked;
    if (data_length) out.data_length = *data_length;

    std::vector<std::byte> body;
    put_vint(body, raw.type);
    // Bit 0 announces an extra area and is set anew, as the encryption record may have been the
    // only one there; bit 1 announces the data size, which is written below in any case.
    put_vint(body, (raw.hflags & ~std::uint64_t{1}) | (extra.empty() ? 0 : 1) | 2);
    if (!extra.empty()) put_vint(body, extra.size());
    put_vint(body, out.data_length);
    // The flag and the four checksum bytes go together; with only one of them dropped, the later
    // fields would be read four bytes off.
    put_vint(body, drop_crc ? (*file_flags & ~std::uint64_t{0x04}) : *file_flags);
    append(body, h.subspan(after_flags, crc_at - after_flags));
    if (!drop_crc) append(body, h.subspan(crc_at, after_crc - crc_at));
    append(body, h.subspan(after_crc, fields_end - after_crc));
    append(body, extra);
    out.header = sealed(body);
    return out;
}

}  // namespace

std::shared_ptr<VolumeBytes> file_bytes(const std::filesystem::path& path, std::uint64_t offset) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // An offset past the end gives an empty stretch below, since the subtraction would wrap. The
    // size is asked of the open descriptor, so it belongs to the file that is read.
    if (!fd || ::fstat(fd.get(), &st) != 0) return nullptr;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    return std::make_shared<FileBytes>(std::move(fd), offset, size > offset ? size - offset : 0);
}

std::shared_ptr<const Rar5Keys> Rar5KeyCache::get(const RarCrypt& crypt, std::string_view password) {
    // The password is no part of the id, so one cache must serve one password only. The check
    // value is, because the result also says whether it matched. A failed derivation is not
    // remembered.
    const auto id = std::tuple{crypt.salt, crypt.kdf_log2, crypt.has_check ? crypt.check : std::array<std::uint8_t, 8>{}};
    if (const auto it = keys_.find(id); it != keys_.end()) return it->second;
    auto derived = derive_rar5(crypt, password);
    if (!derived) return nullptr;
    auto keys = std::make_shared<const Rar5Keys>(std::move(*derived));
    keys_[id] = keys;
    return keys;
}

std::variant<std::shared_ptr<VolumeBytes>, int> rar5_view(const std::filesystem::path& path,
                                                          const std::optional<std::string>& password,
                                                          Rar5KeyCache& keys) {
    auto opened = RarVolumeReader::open(path);
    if (const int* code = std::get_if<int>(&opened)) return *code;
    RarVolumeReader& reader = std::get<RarVolumeReader>(opened);
    const RarArchiveFlags& flags = reader.flags();
    if (flags.generation != RarGeneration::V5) return ERAR_BAD_ARCHIVE;
    std::vector<Segment> segments;
    // The view begins at the marker, so bytes in front of it, such as a self-extractor, are not
    // part of it.
    segments.push_back(plain(flags.marker_offset, 8));
    const bool sealed_headers = flags.headers_encrypted;
    if (sealed_headers) {
        // The encryption header gets no segment: the view goes from the marker to the main header,
        // which the loop below reads with this key like the other blocks.
        if (!password) return ERAR_MISSING_PASSWORD;
        const auto k = keys.get(flags.header_crypt, *password);
        if (!k) return ERAR_BAD_ARCHIVE;
        // A header record without a check value cannot refuse the password here; a wrong one then
        // shows when the headers are read.
        if (k->check_matches && !*k->check_matches) return ERAR_BAD_PASSWORD;
        reader.set_header_key(k->key);
    } else {
        // The main header, read by open(), as it stands.
        segments.push_back(plain(flags.marker_offset + 8, reader.position() - flags.marker_offset - 8));
    }
    // A header left as the archive has it (decrypted, when headers are encrypted).
    auto as_stored = [&](const RarVolumeReader::RawBlock& raw) {
        // raw.header starts with its old size field, which is cut off because sealed() writes one
        // of its own.
        if (sealed_headers)
            return literal(sealed(std::vector<std::byte>(raw.header.begin() + static_cast<std::ptrdiff_t>(raw.size_len), raw.header.end())));
        return plain(raw.file_at, raw.data_at - raw.file_at);
    };
    for (;;) {
        auto next = reader.next_raw_v5();
        if (const int* code = std::get_if<int>(&next)) {
            // The archive may stop without an end header; that is a normal end.
            if (*code == ERAR_END_ARCHIVE) break;
            return *code;
        }
        const RarVolumeReader::RawBlock& raw = std::get<RarVolumeReader::RawBlock>(next);
        std::optional<Rewritten> rewritten;
        // File and service headers are the ones that can carry an encryption record; other types
        // pass through as stored.
        if (raw.type == 2 || raw.type == 3) {
            rewritten = rewrite(raw);
            if (!rewritten) return ERAR_BAD_ARCHIVE;
        }
        // An item whose check value refuses the password (another password encrypted it) stays
        // as it is: the layer refuses it on its own before its data is asked for.
        std::shared_ptr<const Rar5Keys> k;
        if (rewritten && rewritten->crypt && password) {
            k = keys.get(*rewritten->crypt, *password);
            if (!k) return ERAR_BAD_ARCHIVE;
            if (k->check_matches && !*k->check_matches) k.reset();
        }
        if (k) {
            segments.push_back(literal(std::move(rewritten->header)));
            Segment d;
            d.kind = Segment::Kind::Decrypt;
            d.length = rewritten->data_length;
            d.file_offset = raw.data_at;
            d.cipher_length = raw.data_size / 16 * 16;
            d.key = k->key;
            d.key_size = k->key.size();
            d.iv = rewritten->crypt->iv;
            // Only whole blocks can be decrypted. A compressed item of 40 packed bytes has 32 in
            // whole blocks and is refused.
            if (d.length > d.cipher_length) return ERAR_BAD_ARCHIVE;
            // An item that continues from or into another volume has no whole stream here to
            // measure, so its length is left alone.
            if (!rewritten->stored && !(raw.hflags & 0x18)) {
                // Padding cut off, and the header told the true length.
                ViewBytes alone(UniqueFd(::dup(reader.fd())), {d});
                // The measuring view closes the descriptor it is given, hence the duplicate; the
                // reader goes on using its own.
                const auto length = compressed_length(alone, d.length);
                // The packed size is inside the checksummed header, so the true length calls for a
                // second rewrite.
                auto fixed = length ? rewrite(raw, *length) : std::nullopt;
                if (!fixed) {
                    // Not a stream under this key (no check value, another password): the item
                    // stays as it is, and its own read fails.
                    segments.back() = as_stored(raw);
                    segments.push_back(plain(raw.data_at, raw.data_size));
                    if (raw.type == 5) break;
                    continue;
                }
                d.length = *length;
                segments.back() = literal(std::move(fixed->header));
            }
            segments.push_back(std::move(d));
        } else {
            segments.push_back(as_stored(raw));
            segments.push_back(plain(raw.data_at, raw.data_size));
        }
        // What follows the end header is left out of the view.
        if (raw.type == 5) break;
    }
    // The reader and its descriptor end with this function, while the view lives on and needs one
    // of its own.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return ERAR_EOPEN;
    return std::shared_ptr<VolumeBytes>(std::make_shared<ViewBytes>(std::move(fd), std::move(segments)));
}

namespace {

// The first two bytes hold the checksum itself and are left out; 4.x keeps the low half of a
// CRC-32.
std::uint16_t header_crc16(std::span<const std::byte> head) {
    return static_cast<std::uint16_t>(crc32(0, reinterpret_cast<const Bytef*>(head.data() + 2), static_cast<uInt>(head.size() - 2)) & 0xFFFF);
}

void set_le16(std::vector<std::byte>& h, std::size_t at, std::uint16_t v) { store_le16(h.data() + at, v); }

// A packed size written into a 4.x file header of the view, its CRC made anew.
void set_packed_v4(std::vector<std::byte>& h, std::uint64_t packed) {
    const std::uint16_t hflags = load_le16(h.data() + 3);
    store_le32(h.data() + 7, static_cast<std::uint32_t>(packed));
    // The high half has a field only under flag 0x0100: a size of 0x100000010 is written as 0x10
    // at 7 and 1 at 32. The checksum comes last because it covers both.
    if (hflags & 0x0100) store_le32(h.data() + 32, static_cast<std::uint32_t>(packed >> 32));
    set_le16(h, 0, header_crc16(h));
}

// An encrypted, compressed file of a solid 4.x view whose packed length is still padded.
struct PaddedFile {
    // Indexes rather than pointers, since the vector of segments still grows after these are
    // noted.
    std::size_t header;   // segment of its header
    std::size_t data;     // segment of its data
    std::size_t ordinal;  // among the file entries a decoder reports
};

// Each candidate length costs a copy of the view and the decoding of a prefix of the archive;
// past this total the search gives up rather than run for hours.
constexpr std::uint64_t kFitBudget = 1ull << 30;

// Gives each padded file the one packed length after which the file that follows it decodes.
// Encryption pads with fewer than 16 bytes, so the true length is one of the last 16; the
// decrypted padding is zeros, which narrows it further. A file none fits (a wrong password) and
// every one after it keep their padded lengths, and fail as their checksums say.
int fit_solid_lengths(int fd, std::vector<Segment>& segments, const std::vector<PaddedFile>& padded,
                      const std::vector<std::uint64_t>& unpacked, const SolidProbe& probe) {
    // Counted over all padded files together, so many small searches end at the same bound as one
    // large one.
    std::uint64_t spent = 0;
    for (const PaddedFile& f : padded) {
        // A length is judged by the file after it, so the last file keeps its padding.
        if (f.ordinal + 1 >= unpacked.size()) break;
        Segment& d = segments[f.data];
        const std::uint64_t cipher = d.cipher_length;
        // cipher_length is a multiple of 16, so at most 15 bytes can go: 160 gives candidates from
        // 145.
        std::uint64_t lowest = cipher > 15 ? cipher - 15 : 0;
        if (cipher >= 16) {
            // The last block alone, decrypted: its trailing zeros may be padding.
            Segment tail = d;
            tail.length = cipher;
            ViewBytes alone(UniqueFd(::dup(fd)), {tail});
            std::array<std::byte, 16> last{};
            std::size_t got = 0;
            if (!alone.read_at(cipher - 16, last, got) || got != 16) return ERAR_EREAD;
            std::size_t kept = 16;
            while (kept > 0 && last[kept - 1] == std::byte{0}) --kept;
            // If that last block ends in 5 zeros, kept is 11 and the search starts at 160 - 16 +
            // 11 = 155. An all-zero block would give 144, and the maximum holds it at 145.
            lowest = std::max(lowest, cipher - 16 + kept);
        }
        // A probe copies the whole view into memory, then decodes the files up to the next one.
        std::uint64_t cost = 0;
        for (const Segment& s : segments) cost += s.length;
        // The check at the top of the loop keeps ordinal + 1 inside the list of sizes.
        for (std::size_t i = 0; i <= f.ordinal + 1; ++i) cost += unpacked[i];
        bool fitted = false;
        // Shortest first, and the first that fits stays in both the segment and its header.
        for (std::uint64_t length = lowest; length <= cipher && !fitted; ++length) {
            spent += cost;
            // Giving up refuses the whole view, not this one file.
            if (spent > kFitBudget) return ERAR_CRYPT_UNSUPPORTED;
            d.length = length;
            set_packed_v4(segments[f.header].literal, length);
            // The view takes a copy of the segments, so each trial sees the lengths as set just
            // now. The count covers the entries up to the next file: ordinal 3 asks for five, 0 to
            // 4.
            auto view = std::make_shared<ViewBytes>(UniqueFd(::dup(fd)), segments);
            fitted = probe(view, f.ordinal + 2);
        }
        if (!fitted) {
            // The last trial is undone. The search stops here because later files of a solid
            // stream build on this one and could not be judged.
            d.length = cipher;
            set_packed_v4(segments[f.header].literal, cipher);
            break;
        }
    }
    return ERAR_SUCCESS;
}

}  // namespace

std::variant<std::shared_ptr<VolumeBytes>, int> rar4_view(const std::filesystem::path& path,
                                                          const std::optional<std::string>& password,
                                                          const SolidProbe& probe) {
    auto opened = RarVolumeReader::open(path);
    if (const int* code = std::get_if<int>(&opened)) return *code;
    RarVolumeReader& reader = std::get<RarVolumeReader>(opened);
    // A copy, unlike the reference in the 5.x walk.
    const RarArchiveFlags flags = reader.flags();
    if (flags.generation != RarGeneration::V4) return ERAR_BAD_ARCHIVE;
    // The 4.x marker has 7 bytes, and the main header follows it directly.
    const std::uint64_t main_at = flags.marker_offset + 7;
    std::vector<Segment> segments;
    segments.push_back(plain(flags.marker_offset, 7));
    {
        // The main header, without the flag of encrypted headers when they stand decrypted here.
        std::vector<std::byte> main(static_cast<std::size_t>(reader.position() - main_at));
        if (!pread_full(reader.fd(), main_at, main) || main.size() < 7) return ERAR_EREAD;
        if (flags.headers_encrypted) {
            if (!password) return ERAR_MISSING_PASSWORD;
            // With flag 0x0080 left in, the view's headers would be taken for encrypted ones. The
            // checksum is made after the change, and the password has to be set before the loop
            // fetches the first header.
            set_le16(main, 3, static_cast<std::uint16_t>(load_le16(main.data() + 3) & ~0x0080));
            set_le16(main, 0, header_crc16(main));
            reader.set_v4_password(*password);
        }
        segments.push_back(literal(std::move(main)));
    }
    // Keys by salt: deriving one is slow, and files with the same salt share it.
    std::map<std::array<std::uint8_t, 8>, Rar4Keys> keys;
    std::vector<PaddedFile> padded;
    std::vector<std::uint64_t> unpacked_sizes;  // of each file entry a decoder reports
    for (;;) {
        const std::uint64_t at = reader.position();
        // Fewer than 7 bytes cannot hold a header, so the walk ends there without an error.
        if (at >= reader.file_size() || reader.file_size() - at < 7) break;
        std::vector<std::byte> head;
        std::uint64_t header_end = 0;
        if (const int code = reader.fetch_header_v4(head, header_end); code != ERAR_SUCCESS) return code;
        const unsigned type = std::to_integer<unsigned>(head[2]);
        const std::uint16_t hflags = load_le16(head.data() + 3);
        std::uint64_t data = 0;
        const bool file = type == 0x74 || type == 0x7A;
        // File and service headers have a packed size; other blocks have one only when flag 0x8000
        // says so.
        if ((file || (hflags & 0x8000)) && head.size() >= 11) data = load_le32(head.data() + 7);
        if (file && (hflags & 0x0100) && head.size() >= 36) data |= static_cast<std::uint64_t>(load_le32(head.data() + 32)) << 32;
        // A size that overflows the position is refused; otherwise the reader is moved past the
        // data before the block is dealt with, so that every path below may go on to the next one.
        const auto next = checked_add(header_end, data);
        if (!next) return ERAR_BAD_ARCHIVE;
        reader.skip_to(*next);
        // A folder has all three bits set: 0x00E0 is one, 0x0060 is not.
        const bool folder = (hflags & 0x00E0) == 0x00E0;
        if (type == 0x74 && !folder && head.size() >= 15) {
            // Plain and encrypted files are both counted, so that an index here is the ordinal by
            // which the probe counts.
            unpacked_sizes.push_back(load_le32(head.data() + 11) |
                                     ((hflags & 0x0100) && head.size() >= 40 ? static_cast<std::uint64_t>(load_le32(head.data() + 36)) << 32 : 0));
        }
        const bool encrypted_file = type == 0x74 && (hflags & 0x0004) && (hflags & 0x0400) && password;
        if (!encrypted_file) {
            // The file holds this header only as ciphertext, so its decrypted bytes go into the
            // view; otherwise the stretch of the file will do.
            if (flags.headers_encrypted) segments.push_back(literal(std::move(head)));
            else segments.push_back(plain(at, header_end - at));
            segments.push_back(plain(header_end, data));
            if (type == 0x7B) break;
            continue;
        }
        // The file header without its salt and encrypted flag; stored data keeps its true length.
        const std::size_t name_at = 32 + ((hflags & 0x0100) ? 8 : 0);
        if (head.size() < name_at) return ERAR_BAD_ARCHIVE;
        const std::size_t salt_at = name_at + load_le16(head.data() + 26);
        if (head.size() < salt_at + 8) return ERAR_BAD_ARCHIVE;
        std::array<std::uint8_t, 8> salt{};
        std::memcpy(salt.data(), head.data() + salt_at, 8);
        auto found = keys.find(salt);
        if (found == keys.end()) found = keys.emplace(salt, derive_rar4(*password, salt)).first;
        std::vector<std::byte> out(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(salt_at));
        out.insert(out.end(), head.begin() + static_cast<std::ptrdiff_t>(salt_at + 8), head.end());
        set_le16(out, 3, static_cast<std::uint16_t>(hflags & ~(0x0004 | 0x0400)));
        // The header is now 8 bytes shorter, and its size field must say so for the data to be
        // found. The checksum is still the old one until set_packed_v4() below, which therefore
        // has to be the last change.
        set_le16(out, 5, static_cast<std::uint16_t>(out.size()));
        const std::uint64_t unpacked = load_le32(head.data() + 11) |
                                       ((hflags & 0x0100) ? static_cast<std::uint64_t>(load_le32(head.data() + 36)) << 32 : 0);
        const bool stored = std::to_integer<unsigned>(head[25]) == 0x30;
        Segment d;
        d.kind = Segment::Kind::Decrypt;
        d.file_offset = header_end;
        d.cipher_length = data / 16 * 16;
        // 20 stored bytes in 32 of ciphertext are shown as 20; a compressed file shows all 32 for
        // now.
        d.length = stored && unpacked <= d.cipher_length ? unpacked : d.cipher_length;
        std::memcpy(d.key.data(), found->second.key.data(), 16);
        d.key_size = 16;
        d.iv = found->second.iv;
        set_packed_v4(out, d.length);
        // Noted before the two pushes below, so the current count is the header's index and the
        // next one the data's. The file's size was added last to unpacked_sizes, which makes it
        // the last ordinal.
        if (!stored && !folder && !unpacked_sizes.empty())
            padded.push_back({segments.size(), segments.size() + 1, unpacked_sizes.size() - 1});
        segments.push_back(literal(std::move(out)));
        segments.push_back(std::move(d));
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return ERAR_EOPEN;
    // The search is made only for a solid archive and only with a probe; in other cases compressed
    // files keep their padded lengths.
    if (probe && flags.solid && !padded.empty()) {
        if (const int code = fit_solid_lengths(fd.get(), segments, padded, unpacked_sizes, probe); code != ERAR_SUCCESS)
            return code;
    }
    return std::shared_ptr<VolumeBytes>(std::make_shared<ViewBytes>(std::move(fd), std::move(segments)));
}

}  // namespace ravelbox::rar
