/*
 * Finds the RAR marker in a volume, reads its main header and then walks the blocks behind it,
 * handing out a file header per call until the volume ends. open() locates the marker and fills
 * the archive flags; next() goes on from pos_, down a 4.x or a 5.x path that yield the same
 * RarFileHeader. When the headers are encrypted, the caller must first supply a key:
 * set_v4_password() for 4.x, or set_header_key() followed by read_encrypted_main() for 5.x. File
 * data is not read here, as pos_ jumps over it. Failures come back as ERAR codes in the same
 * variant as the results.
 */
#include "formats/rar/rar_headers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/bytes.h"
#include "common/fd_io.h"
#include "common/reader.h"
#include "common/dos_time.h"
#include "formats/rar/rar_codes.h"
#include "formats/rar/rar_crypt.h"

namespace ravelbox::rar {
namespace {

// Ticks are 100 ns long and counted from 1601, so a 5.x file's 64-bit time can be stored without
// conversion.
constexpr std::uint64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kUnixEpochInTicksSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01
// 5.x headers are at most 2 MiB by the format's own rule; 4.x sizes are 16-bit.
constexpr std::uint64_t kMaxV5Header = 2u << 20;

// Block types as found in the byte at offset 2 of a 4.x header, read after decryption if the
// headers are encrypted.
constexpr std::uint8_t kV4Main = 0x73;
constexpr std::uint8_t kV4File = 0x74;
constexpr std::uint8_t kV4Service = 0x7A;
constexpr std::uint8_t kV4End = 0x7B;

// 5.x headers compare all 32 bits of this; 4.x headers store just the low 16, so those callers
// mask the result.
std::uint32_t crc_of(std::span<const std::byte> bytes) {
    uLong crc = crc32(0, nullptr, 0);
    // zlib takes at most a uInt per call; headers are far below that.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    return static_cast<std::uint32_t>(crc);
}

// Returns 0 for "no time". Unix second 1 becomes 11,644,473,601 seconds since 1601, hence
// 116,444,736,010,000,000 ticks.
std::uint64_t ticks_of_unix(std::int64_t seconds) {
    // Before 1601 nothing can be told apart from "no time"; such stamps are dropped.
    if (seconds < -kUnixEpochInTicksSeconds) return 0;
    const auto since_1601 = static_cast<std::uint64_t>(seconds + kUnixEpochInTicksSeconds);
    // A product too large for 64 bits also falls back to 0, the "no time" value.
    return checked_mul(since_1601, kTicksPerSecond).value_or(0);
}

// A 5.x variable-length integer: 7 bits per byte, low groups first, at most 10 bytes.
std::optional<std::uint64_t> vint(ByteCursor& c) {
    // The bytes 0x96 0x01 give 0x16 | (1 << 7) = 150: the top bit of 0x96 says another byte
    // follows, and the clear one of 0x01 ends the number.
    std::uint64_t value = 0;
    for (unsigned shift = 0; shift < 70; shift += 7) {
        const auto b = c.u8();
        if (!b) return std::nullopt;
        // The tenth byte lands at bit 63, where a single bit still fits; higher bits would be lost
        // in the shift, so the number is refused instead.
        if (shift == 63 && (*b & 0x7E) != 0) return std::nullopt;
        value |= static_cast<std::uint64_t>(*b & 0x7F) << shift;
        if ((*b & 0x80) == 0) return value;
    }
    // Ten bytes that all ask for another one are not a valid number.
    return std::nullopt;
}

// Surrogates and values above U+10FFFF become U+FFFD, so what is appended is well-formed UTF-8
// whatever the archive holds. U+20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf16_to_utf8(const std::vector<std::uint16_t>& units) {
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        // A high surrogate followed by a low one makes a single code point and uses up both units:
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A surrogate without its partner goes
        // on as it is and is replaced in append_utf8.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, cp);
    }
    return out;
}

// 4.x extended times: four 4-bit groups (mtime first); the modification time alone is kept.
void read_v4_ext_time(ByteCursor& c, std::uint64_t& mtime_ticks) {
    // A record cut short simply ends the reading; the header stays valid with the time it has so
    // far.
    const auto flags = c.u16le();
    if (!flags) return;
    for (int i = 0; i < 4; ++i) {
        // The first group sits in the top four bits. Within a group, 8 means present, 4 adds one
        // second, and the low two bits count the fraction bytes.
        const unsigned mode = (*flags >> ((3 - i) * 4)) & 0xF;
        if ((mode & 8) == 0) continue;
        // The modification time's base is already in the fixed header, but the later groups bring
        // their own 4-byte time, which has to be stepped over to reach their fraction bytes.
        if (i != 0 && !c.skip(4)) return;
        const unsigned count = mode & 3;
        std::uint32_t fraction = 0;
        for (unsigned k = 0; k < count; ++k) {
            const auto b = c.u8();
            if (!b) return;
            // The bytes are the upper ones of a 24-bit tick count, low byte first: one byte is
            // shifted by 16, two by 8 and 16, three by 0, 8 and 16.
            fraction |= static_cast<std::uint32_t>(*b) << ((k + 3 - count) * 8);
        }
        // A time of 0 means none is known, and adding a fraction to it would turn it into a bogus
        // date in 1601.
        if (i == 0 && mtime_ticks != 0) {
            mtime_ticks += fraction;
            if (mode & 4) mtime_ticks += kTicksPerSecond;
        }
    }
}

// A stored password check: 8 bytes and the first 4 bytes of their SHA-256. A value whose own
// checksum fails is damaged and proves nothing.
void keep_check(RarCrypt& crypt, std::span<const std::byte> stored) {
    // `stored` must hold 12 bytes; both callers take exactly that many from their cursor first.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(stored.data()), 8, digest);
    if (std::memcmp(digest, stored.data() + 8, 4) != 0) return;
    crypt.has_check = true;
    std::memcpy(crypt.check.data(), stored.data(), 8);
}

// Whether a 4.x header's CRC matches. Archives of the 1.5-2.x writers embed a comment in the main
// header or a file header, and there the CRC covers only the header before the comment: the main
// header's first 13 bytes, or a file header's fixed fields (`fixed` bytes) and its name.
bool v4_header_crc_matches(std::span<const std::byte> head, bool embedded_comment, std::size_t fixed) {
    // A 4.x header begins with its own 16-bit CRC, so the sum starts at offset 2. The caller must
    // pass at least those two bytes.
    const std::uint16_t stored = load_le16(head.data());
    if ((crc_of(head.subspan(2)) & 0xFFFF) == stored) return true;
    if (!embedded_comment || head.size() < fixed) return false;
    std::size_t covered = fixed;
    // The main header passes 13; file headers pass 32, or 40 with 64-bit sizes. The name length
    // stays at offset 26 in both, because the extra size fields come after the first 32 bytes.
    if (fixed > 13) {
        // A file header: the name's length is at offset 26.
        covered += load_le16(head.data() + 26);
    }
    // Something must remain behind the covered part, or this would repeat the sum that has just
    // failed. With 32 fixed bytes and a 10-byte name, bytes 2 to 41 are summed.
    return covered < head.size() && (crc_of(head.subspan(2, covered - 2)) & 0xFFFF) == stored;
}


}  // namespace

// Rebuilds a UTF-16 name from a compact form that leans on the plain name stored before it. After
// one shared high byte, flag bytes give four 2-bit codes each, and a code says how the next unit
// or run is stored. Input that stops midway yields the units decoded so far; an empty `packed`
// yields an empty name.
std::string decode_v4_unicode_name(std::span<const std::byte> ascii, std::span<const std::byte> packed) {
    ByteCursor c(packed);
    std::vector<std::uint16_t> out;
    const auto high = c.u8();
    if (!high) return {};
    unsigned flags = 0;
    int flag_bits = 0;
    // Runs may reach past the end of the plain name; those positions read as 0 instead of running
    // out of the span.
    auto ascii_at = [&](std::size_t i) -> unsigned { return i < ascii.size() ? std::to_integer<unsigned>(ascii[i]) : 0; };
    while (!c.at_end() && out.size() < kMaxNameUnits) {
        if (flag_bits == 0) {
            const auto f = c.u8();
            if (!f) break;
            flags = *f;
            flag_bits = 8;
        }
        // Codes are taken from the top bits down: a flag byte of 0x1B, binary 00 01 10 11, means
        // codes 0, 1, 2, 3 in that order.
        flag_bits -= 2;
        switch ((flags >> flag_bits) & 3) {
        // A unit below 0x100, with the high byte left at zero.
        case 0: {
            const auto b = c.u8();
            if (!b) return utf16_to_utf8(out);
            out.push_back(*b);
            break;
        }
        // The low byte alone is stored and the shared high byte is added: 0x3F with a high byte of
        // 0x04 gives U+043F.
        case 1: {
            const auto b = c.u8();
            if (!b) return utf16_to_utf8(out);
            out.push_back(static_cast<std::uint16_t>(*b | (*high << 8)));
            break;
        }
        case 2: {
            const auto w = c.u16le();
            if (!w) return utf16_to_utf8(out);
            out.push_back(*w);
            break;
        }
        // A run copied from the plain name, read at the same index as the unit being written. Its
        // length is the low seven bits plus 2, hence 2 to 129 units.
        default: {
            const auto length = c.u8();
            if (!length) return utf16_to_utf8(out);
            if (*length & 0x80) {
                const auto correction = c.u8();
                if (!correction) return utf16_to_utf8(out);
                // The correction is added modulo 256 before the high byte is set: 'a' (0x61) with
                // correction 5 and high byte 0x04 gives 0x0466. The unit limit is tested inside
                // the run too, since one code can add many units.
                for (unsigned n = (*length & 0x7F) + 2; n > 0 && out.size() < kMaxNameUnits; --n)
                    out.push_back(static_cast<std::uint16_t>(((ascii_at(out.size()) + *correction) & 0xFF) | (*high << 8)));
            } else {
                for (unsigned n = *length + 2u; n > 0 && out.size() < kMaxNameUnits; --n)
                    out.push_back(static_cast<std::uint16_t>(ascii_at(out.size())));
            }
        }
        }
    }
    return utf16_to_utf8(out);
}

// Returns the offset of the first marker, relative to `bytes`, and the generation it stands for.
// The two markers share six bytes and part at the seventh: 0x00 for 4.x, 0x01 and then 0x00 for
// 5.x.
std::optional<std::pair<std::uint64_t, RarGeneration>> find_rar_marker(std::span<const std::byte> bytes) {
    static constexpr unsigned char kV4[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    static constexpr unsigned char kV5[] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* end = begin + bytes.size();
    for (const auto* p = begin; p + sizeof(kV4) <= end; ++p) {
        p = std::find(p, end, 0x52);
        // The search for the first byte may have stopped too close to the end for a comparison, or
        // at the end itself, so the room is tested again.
        if (p + sizeof(kV4) > end) break;
        if (std::memcmp(p, kV4, sizeof(kV4)) == 0) return std::pair{static_cast<std::uint64_t>(p - begin), RarGeneration::V4};
        // The 5.x marker is one byte longer; one cut off by the end of the span is not reported,
        // and open() relies on its overlap to see it whole.
        if (p + sizeof(kV5) <= end && std::memcmp(p, kV5, sizeof(kV5)) == 0)
            return std::pair{static_cast<std::uint64_t>(p - begin), RarGeneration::V5};
    }
    return std::nullopt;
}

std::variant<RarVolumeReader, int> RarVolumeReader::open(const std::filesystem::path& path) {
    RarVolumeReader r;
    r.fd_ = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!r.fd_) return ERAR_EOPEN;
    struct stat st {};
    // Just regular files pass: the reader works with a fixed size and positioned reads, which
    // pipes and devices do not offer.
    if (::fstat(r.fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ERAR_EOPEN;
    r.size_ = static_cast<std::uint64_t>(st.st_size);
    // The marker is looked for in steps, so a stub costs no more memory than one step. Nearly
    // every archive starts with it, so the first step is small: a volume is opened for the listing
    // and again for the extraction, and a full step there would read and clear a megabyte each time.
    constexpr std::size_t kFirstStep = 4096;
    constexpr std::size_t kStep = 1 << 20;
    // Eight bytes is the longer marker's length. One starting at the last byte of the first step,
    // offset 4095, ends at 4102 and so lies within the 4104 bytes read.
    constexpr std::size_t kOverlap = 8;  // a marker may straddle two steps
    const std::uint64_t search_end = std::min(r.size_, kMaxStubSize);
    std::vector<std::byte> window;
    std::optional<std::pair<std::uint64_t, RarGeneration>> marker;
    // Each step reads its own bytes and the overlap after them, and the next one starts a whole
    // step further on, so the search always moves forward, whatever the file's length.
    for (std::uint64_t at = 0, step = kFirstStep; at < search_end; at += step, step = kStep) {
        // `at` is below the file size here, so the subtraction cannot wrap and the window is not
        // empty.
        window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(step + kOverlap, r.size_ - at)));
        if (!pread_full(r.fd_.get(), at, window)) return ERAR_EREAD;
        // The offset found is relative to the window, so the window's own place in the file is
        // added.
        if (auto found = find_rar_marker(window)) marker = std::pair{at + found->first, found->second};
        if (marker || at + window.size() == r.size_) break;
    }
    if (!marker) return ERAR_BAD_ARCHIVE;
    r.flags_.marker_offset = marker->first;
    r.flags_.generation = marker->second;
    // read_main() expects pos_ right behind the marker, which is 7 bytes long in 4.x and 8 in 5.x.
    r.pos_ = marker->first + (marker->second == RarGeneration::V4 ? 7 : 8);
    if (const int code = r.read_main(); code != ERAR_SUCCESS) return code;
    return r;
}

// Reads from an absolute offset without touching pos_, so it does not disturb the walk. The range
// test subtracts instead of adding, so a huge size cannot wrap around and pass.
std::optional<std::string> RarVolumeReader::read_at(std::uint64_t offset, std::size_t size) const {
    if (offset > size_ || size > size_ - offset) return std::nullopt;
    std::string out(size, '\0');
    if (!pread_full(fd_.get(), offset, as_writable_bytes(out))) return std::nullopt;
    return out;
}

// Fills flags_ and moves pos_ past the header read. For a 5.x archive with encrypted headers it
// stops after the encryption header, and the volume, solid and first-volume flags stay open until
// read_encrypted_main().
int RarVolumeReader::read_main() {
    if (flags_.generation == RarGeneration::V4) {
        std::byte base[7];
        if (pos_ + 7 > size_ || !pread_full(fd_.get(), pos_, base)) return ERAR_BAD_ARCHIVE;
        // Some writers repeat the marker as a block of its own before the main header.
        if (std::to_integer<unsigned>(base[2]) == 0x72 && load_le16(base + 5) == 7) {
            pos_ += 7;
            if (pos_ + 7 > size_ || !pread_full(fd_.get(), pos_, base)) return ERAR_BAD_ARCHIVE;
        }
        const unsigned type = std::to_integer<unsigned>(base[2]);
        const std::uint16_t flags = load_le16(base + 3);
        const std::uint16_t head_size = load_le16(base + 5);
        if (type != kV4Main || head_size < 7 || head_size > size_ - pos_) return ERAR_BAD_ARCHIVE;
        std::vector<std::byte> main(head_size);
        if (!pread_full(fd_.get(), pos_, main)) return ERAR_BAD_ARCHIVE;
        // Flag 0x0002 announces an embedded comment, which allows the shorter CRC range.
        if (!v4_header_crc_matches(main, flags & 0x0002, 13)) return ERAR_BAD_ARCHIVE;
        flags_.volume = flags & 0x0001;
        flags_.solid = flags & 0x0008;
        flags_.new_numbering = flags & 0x0010;
        flags_.headers_encrypted = flags & 0x0080;
        // An archive that is not split counts as its own first volume, although the 0x0100 flag is
        // not set there.
        flags_.first_volume = (flags & 0x0100) || !flags_.volume;
        pos_ += head_size;
        return ERAR_SUCCESS;
    }
    // 5.x: an encryption header may stand before the main header; everything after it is
    // encrypted, the main header included. Volumes of 5.x are always numbered the new way, so
    // the next volume's name is known before the headers are readable.
    flags_.new_numbering = true;
    std::byte head[16];
    // Near the end of the file fewer than 16 bytes may be left. The inner min keeps the
    // subtraction from wrapping if pos_ already lies past the end.
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(head), size_ - std::min(size_, pos_)));
    if (n < 7 || !pread_full(fd_.get(), pos_, std::span(head).first(n))) return ERAR_BAD_ARCHIVE;
    ByteCursor c(std::span<const std::byte>(head, n));
    c.skip(4);
    const auto size = vint(c);
    if (!size || *size == 0 || *size > kMaxV5Header) return ERAR_BAD_ARCHIVE;
    // The CRC covers the size field as well as the header, so the length of that field is kept and
    // the block is read from offset 4 on.
    const std::size_t size_len = c.position() - 4;
    std::vector<std::byte> block(size_len + static_cast<std::size_t>(*size));
    if (pos_ + 4 + block.size() > size_ || !pread_full(fd_.get(), pos_ + 4, block)) return ERAR_BAD_ARCHIVE;
    if (crc_of(block) != load_le32(head)) return ERAR_BAD_ARCHIVE;
    ByteCursor h(std::span<const std::byte>(block).subspan(size_len));
    const auto type = vint(h);
    const auto hflags = vint(h);
    if (!type || !hflags) return ERAR_BAD_ARCHIVE;
    // The optional extra and data sizes are of no use here, but they must be read past to reach
    // the fields that belong to the header type.
    if (*hflags & 1 && !vint(h)) return ERAR_BAD_ARCHIVE;
    if (*hflags & 2 && !vint(h)) return ERAR_BAD_ARCHIVE;
    pos_ += 4 + block.size();
    // Type 4 is the encryption header. Its salt and iteration exponent are what the caller needs
    // to derive the key for set_header_key().
    if (*type == 4) {
        const auto version = vint(h);
        const auto cflags = vint(h);
        const auto kdf = h.u8();
        const auto salt = h.take(16);
        if (!version || !cflags || !kdf || !salt) return ERAR_BAD_ARCHIVE;
        flags_.headers_encrypted = true;
        RarCrypt& crypt = flags_.header_crypt;
        crypt.present = true;
        crypt.kdf_log2 = *kdf;
        std::memcpy(crypt.salt.data(), salt->data(), 16);
        if (*cflags & 1) {
            const auto check = h.take(12);
            if (!check) return ERAR_BAD_ARCHIVE;
            keep_check(crypt, *check);
        }
        // pos_ now stands at the first encrypted header, which cannot be read before a key is set.
        return ERAR_SUCCESS;
    }
    if (*type != 1) return ERAR_BAD_ARCHIVE;
    return take_v5_archive_flags(h);
}

// Returns the next file header, the end of the volume, or an error code. Once the end has been
// reported, further calls repeat it; encrypted headers without a key or password give
// ERAR_CRYPT_UNSUPPORTED before anything is read.
RarBlock RarVolumeReader::next() {
    if (ended_) return RarVolumeEnd{};
    if (flags_.headers_encrypted && !header_key_ && !v4_password_) return ERAR_CRYPT_UNSUPPORTED;
    return flags_.generation == RarGeneration::V4 ? next_v4() : next_v5();
}


// Reads the 4.x header at pos_ into `head` and sets `header_end` to where its data begins, leaving
// pos_ for the caller to move. The caller must make sure that 7 bytes are left. An unencrypted
// header comes back with its CRC unchecked, which next_v4() does for the blocks it uses; an
// encrypted one is checked here.
int RarVolumeReader::fetch_v4(std::vector<std::byte>& head, std::uint64_t& header_end) {
    if (!v4_password_) {
        std::byte base[7];
        if (!pread_full(fd_.get(), pos_, base)) return ERAR_EREAD;
        const std::uint16_t head_size = load_le16(base + 5);
        if (head_size < 7 || head_size > size_ - pos_) return ERAR_BAD_ARCHIVE;
        head.resize(head_size);
        if (!pread_full(fd_.get(), pos_, head)) return ERAR_EREAD;
        header_end = pos_ + head_size;
        return ERAR_SUCCESS;
    }
    // An encrypted header: its salt, then whole AES blocks; the key comes from that salt.
    if (size_ - pos_ < 8 + 16) return ERAR_BAD_ARCHIVE;
    std::array<std::uint8_t, 8> salt{};
    if (!pread_full(fd_.get(), pos_, std::as_writable_bytes(std::span(salt)))) return ERAR_EREAD;
    // Keys are kept by salt, so headers that share a salt cost a single derivation.
    auto found = v4_keys_.find(salt);
    if (found == v4_keys_.end()) found = v4_keys_.emplace(salt, std::make_shared<Rar4Keys>(derive_rar4(*v4_password_, salt))).first;
    const Rar4Keys& keys = *found->second;
    // The header's length is itself encrypted, so the first block is decrypted alone to learn it.
    // In CBC that block depends on the IV alone, so it comes out the same when the whole header is
    // decrypted later.
    std::byte first[16], plain16[16];
    if (!pread_full(fd_.get(), pos_ + 8, first) || !aes_cbc_decrypt(keys.key, keys.iv, first, plain16)) return ERAR_EREAD;
    const std::uint16_t head_size = load_le16(plain16 + 5);
    // Rounds up to whole AES blocks: a 45-byte header takes up 48 bytes in the file.
    const std::uint64_t padded = (static_cast<std::uint64_t>(head_size) + 15) / 16 * 16;
    // An impossible length is put down to the wrong password, like a failing CRC further down.
    if (head_size < 7 || padded > size_ - pos_ - 8) return ERAR_BAD_PASSWORD;
    std::vector<std::byte> cipher(static_cast<std::size_t>(padded)), clear(cipher.size());
    if (!pread_full(fd_.get(), pos_ + 8, cipher) || !aes_cbc_decrypt(keys.key, keys.iv, cipher, clear)) return ERAR_EREAD;
    clear.resize(head_size);
    // A wrong password decrypts to noise, which its header CRC tells.
    if ((crc_of(std::span(clear).subspan(2)) & 0xFFFF) != load_le16(clear.data())) return ERAR_BAD_PASSWORD;
    head = std::move(clear);
    // The data starts after the 8 salt bytes and the padded header, not at the header's own
    // length.
    header_end = pos_ + 8 + padded;
    return ERAR_SUCCESS;
}

void RarVolumeReader::set_v4_password(std::string password) { v4_password_ = std::move(password); }

// OPENSSL_cleanse is used because a plain memset of memory about to be released may be optimised
// away.
RarVolumeReader::~RarVolumeReader() {
    if (v4_password_) OPENSSL_cleanse(v4_password_->data(), v4_password_->size());
}

// Loops over the blocks until one is a file header or ends the volume. pos_ is moved to the
// following block before a file header is returned, so the next call carries on there.
RarBlock RarVolumeReader::next_v4() {
    for (;;) {
        // A volume need not have an end block: a rest too short for a 7-byte header ends it too.
        if (pos_ >= size_ || size_ - pos_ < 7) {
            ended_ = true;
            return RarVolumeEnd{};
        }
        std::vector<std::byte> head;
        std::uint64_t header_end = 0;
        if (const int code = fetch_v4(head, header_end); code != ERAR_SUCCESS) return code;
        const unsigned type = std::to_integer<unsigned>(head[2]);
        const std::uint16_t flags = load_le16(head.data() + 3);
        ByteCursor c(head);
        c.skip(7);
        if (type == kV4End) {
            // Bit 0 of an end block's flags tells that another volume follows.
            ended_ = true;
            return RarVolumeEnd{(flags & 0x0001) != 0};
        }
        // Other block types are skipped. Flag 0x8000 means that a 4-byte data size follows the 7
        // common bytes, and that data has to be jumped as well.
        if (type != kV4File && type != kV4Service) {
            std::uint64_t add = 0;
            if (flags & 0x8000) {
                const auto a = c.u32le();
                if (!a) return ERAR_BAD_ARCHIVE;
                add = *a;
            }
            pos_ = header_end + add;
            continue;
        }
        // The fixed part is 32 bytes, or 40 when flag 0x0100 adds the upper halves of the two
        // sizes.
        if (!v4_header_crc_matches(head, type == kV4File && (flags & 0x0008), 32 + ((flags & 0x0100) ? 8 : 0)))
            return ERAR_BAD_DATA;
        const auto pack = c.u32le();
        const auto unp = c.u32le();
        const auto host = c.u8();
        const auto crc = c.u32le();
        const auto ftime = c.u32le();
        const auto unp_ver = c.u8();
        const auto method = c.u8();
        const auto name_size = c.u16le();
        const auto attr = c.u32le();
        if (!pack || !unp || !host || !crc || !ftime || !unp_ver || !method || !name_size || !attr) return ERAR_BAD_ARCHIVE;
        std::uint64_t packed = *pack;
        std::uint64_t unpacked = *unp;
        // The upper halves stand between the fixed fields and the name, so they must be read
        // before it. An upper half of 1 over a lower half of 0 means 4 GiB.
        if (flags & 0x0100) {
            const auto hp = c.u32le();
            const auto hu = c.u32le();
            if (!hp || !hu) return ERAR_BAD_ARCHIVE;
            packed |= static_cast<std::uint64_t>(*hp) << 32;
            unpacked |= static_cast<std::uint64_t>(*hu) << 32;
        }
        const auto name = c.take(*name_size);
        if (!name) return ERAR_BAD_ARCHIVE;
        const std::uint64_t data_at = header_end;
        // The packed size comes from the archive, and a sum that wrapped could send pos_
        // backwards.
        const auto next = checked_add(data_at, packed);
        if (!next) return ERAR_BAD_ARCHIVE;
        // Moved before the service test, so that skipping such a block also skips its data.
        pos_ = *next;
        if (type == kV4Service) continue;

        RarFileHeader f;
        f.packed_size = packed;
        f.unpacked_size = unpacked;
        f.data_offset = data_at;
        f.host = *host;
        f.crc = *crc;
        f.has_crc = true;
        f.unpack_version = *unp_ver;
        f.method = *method;
        f.attributes = *attr;
        f.split_before = flags & 0x01;
        f.split_after = flags & 0x02;
        f.encrypted = flags & 0x04;
        f.solid = flags & 0x10;
        // The three bits that hold the dictionary size mark a directory when all are set.
        f.directory = (flags & 0xE0) == 0xE0;
        // Sizes start at 64 KiB and double per step: bits of 4 give 64 KiB << 4 = 1 MiB.
        f.dictionary = f.directory ? 0 : (64u << 10) << ((flags >> 5) & 7);
        const std::span<const std::byte> stored = *name;
        // With flag 0x0200 the field holds the plain name, a zero byte and the packed Unicode
        // form. Without a zero byte the whole field is taken as text already.
        if (flags & 0x0200) {
            const auto zero = std::find(stored.begin(), stored.end(), std::byte{0});
            if (zero == stored.end()) {
                f.name.assign(reinterpret_cast<const char*>(stored.data()), stored.size());
                f.name_is_text = true;
            } else {
                const auto ascii = stored.first(static_cast<std::size_t>(zero - stored.begin()));
                f.name = decode_v4_unicode_name(ascii, stored.subspan(ascii.size() + 1));
                f.name_is_text = true;
            }
        } else {
            // These bytes carry no statement of their character set, so they are passed on raw and
            // marked as lacking a Unicode form.
            f.name.assign(reinterpret_cast<const char*>(stored.data()), stored.size());
            f.unicode_missing = true;
        }
        // The salt directly follows the name and comes before the extended times, so it has to be
        // taken first for `c` to stand right for read_v4_ext_time().
        if (flags & 0x0400) {
            const auto salt = c.take(8);
            if (!salt) return ERAR_BAD_ARCHIVE;
            f.crypt.present = true;
            std::memcpy(f.crypt.salt.data(), salt->data(), 8);
        }
        // The date is in the upper 16 bits and the time of day in the lower. This must be set
        // before the extended times are read, as those add to it.
        if (const auto secs = dos_time_to_unix(static_cast<std::uint16_t>(*ftime >> 16), static_cast<std::uint16_t>(*ftime)))
            f.mtime_ticks = ticks_of_unix(*secs);
        if (flags & 0x1000) read_v4_ext_time(c, f.mtime_ticks);
        return f;
    }
}

// Reads the part shared by 5.x blocks, decrypting it when a key is set, and moves pos_ past the
// block's data. That move comes last, so after an error pos_ still points at the same block.
// ERAR_END_ARCHIVE means that too few bytes are left: next_v5() turns it into the volume's end,
// read_encrypted_main() into a bad archive.
std::variant<RarVolumeReader::RawBlock, int> RarVolumeReader::next_raw_v5() {
    if (pos_ >= size_ || size_ - pos_ < 7) return ERAR_END_ARCHIVE;
    RawBlock raw;
    raw.file_at = pos_;
    std::uint32_t stored_crc = 0;
    if (header_key_) {
        // An encrypted header: its IV, then whole AES blocks holding the CRC, size and header.
        std::array<std::uint8_t, 16> iv{};
        std::byte first[16];
        if (size_ - pos_ < 32 || !pread_full(fd_.get(), pos_, std::as_writable_bytes(std::span(iv))) ||
            !pread_full(fd_.get(), pos_ + 16, first))
            return ERAR_BAD_ARCHIVE;
        std::byte plain[16];
        // As in fetch_v4(), the first block is decrypted alone, because the header's size is
        // inside it.
        if (!aes_cbc_decrypt(*header_key_, iv, first, plain)) return ERAR_BAD_ARCHIVE;
        ByteCursor sc(plain);
        sc.skip(4);
        const auto size = vint(sc);
        if (!size || *size == 0 || *size > kMaxV5Header) return ERAR_BAD_DATA;
        const std::uint64_t total = 4 + (sc.position() - 4) + *size;
        // A 70-byte header with a one-byte size field totals 4 + 1 + 70 = 75 bytes and takes up 80
        // in the file.
        const std::uint64_t padded = (total + 15) / 16 * 16;
        if (padded > size_ - pos_ - 16) return ERAR_BAD_DATA;
        std::vector<std::byte> cipher(static_cast<std::size_t>(padded));
        std::vector<std::byte> clear(cipher.size());
        if (!pread_full(fd_.get(), pos_ + 16, cipher)) return ERAR_EREAD;
        if (!aes_cbc_decrypt(*header_key_, iv, cipher, clear)) return ERAR_BAD_ARCHIVE;
        stored_crc = load_le32(clear.data());
        raw.size_len = sc.position() - 4;
        // The CRC is dropped and the size field kept, the same layout as in the unencrypted
        // branch, so the checks and offsets below serve both.
        raw.header.assign(clear.begin() + 4, clear.begin() + static_cast<std::ptrdiff_t>(total));
        raw.data_at = pos_ + 16 + padded;
    } else {
        std::byte head[16];
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof(head), size_ - pos_));
        if (!pread_full(fd_.get(), pos_, std::span(head).first(n))) return ERAR_EREAD;
        ByteCursor sc(std::span<const std::byte>(head, n));
        sc.skip(4);
        const auto size = vint(sc);
        if (!size || *size == 0 || *size > kMaxV5Header) return ERAR_BAD_ARCHIVE;
        raw.size_len = sc.position() - 4;
        if (4 + raw.size_len + *size > size_ - pos_) return ERAR_BAD_ARCHIVE;
        raw.header.resize(raw.size_len + static_cast<std::size_t>(*size));
        if (!pread_full(fd_.get(), pos_ + 4, raw.header)) return ERAR_EREAD;
        stored_crc = load_le32(head);
        raw.data_at = pos_ + 4 + raw.header.size();
    }
    // Nothing from the header is interpreted until its CRC matches. With a wrong key this is one
    // of the places where it shows.
    if (crc_of(raw.header) != stored_crc) return ERAR_BAD_DATA;
    ByteCursor h(std::span<const std::byte>(raw.header).subspan(raw.size_len));
    const auto type = vint(h);
    const auto hflags = vint(h);
    if (!type || !hflags) return ERAR_BAD_ARCHIVE;
    raw.type = *type;
    raw.hflags = *hflags;
    if (*hflags & 1) {
        const auto v = vint(h);
        if (!v) return ERAR_BAD_ARCHIVE;
        raw.extra_size = *v;
    }
    if (*hflags & 2) {
        const auto v = vint(h);
        if (!v) return ERAR_BAD_ARCHIVE;
        raw.data_size = *v;
    }
    // Counted from the start of raw.header, so the size field in front is included.
    raw.fields_at = raw.size_len + h.position();
    // The extra area is cut from the header's end; this bound is what keeps next_v5() from
    // wrapping when it subtracts extra_size.
    if (raw.extra_size > raw.header.size() - raw.fields_at) return ERAR_BAD_ARCHIVE;
    const auto next = checked_add(raw.data_at, raw.data_size);
    if (!next) return ERAR_BAD_ARCHIVE;
    pos_ = *next;
    return raw;
}

// The key is not tested here; a wrong one comes to light in next_raw_v5() as an impossible size or
// a failing CRC.
void RarVolumeReader::set_header_key(const std::array<std::uint8_t, 32>& key) { header_key_ = key; }

// To be called after set_header_key() and before next(). It fills the archive flags that
// read_main() could not reach. If it were left out, next_v5() would pass over the main header like
// an unneeded block and the flags would stay unset.
int RarVolumeReader::read_encrypted_main() {
    auto raw = next_raw_v5();
    if (const int* code = std::get_if<int>(&raw)) return *code == ERAR_END_ARCHIVE ? ERAR_BAD_ARCHIVE : *code;
    const RawBlock& b = std::get<RawBlock>(raw);
    if (b.type != 1) return ERAR_BAD_ARCHIVE;
    ByteCursor h(std::span<const std::byte>(b.header).subspan(b.fields_at));
    return take_v5_archive_flags(h);
}

// `h` must stand at the main header's own fields, behind the optional sizes. A missing volume
// number counts as 0, so both a first volume and an unsplit archive are marked as first.
int RarVolumeReader::take_v5_archive_flags(ByteCursor& h) {
    const auto aflags = vint(h);
    if (!aflags) return ERAR_BAD_ARCHIVE;
    flags_.volume = *aflags & 0x01;
    flags_.solid = *aflags & 0x04;
    std::uint64_t number = 0;
    if (*aflags & 0x02) {
        const auto v = vint(h);
        if (!v) return ERAR_BAD_ARCHIVE;
        number = *v;
    }
    flags_.first_volume = number == 0;
    return ERAR_SUCCESS;
}

// Skips blocks until a file header or the end. next_raw_v5() has already moved pos_ past the
// block, so going round the loop is enough to skip it.
RarBlock RarVolumeReader::next_v5() {
    for (;;) {
        auto next = next_raw_v5();
        if (const int* code = std::get_if<int>(&next)) {
            if (*code != ERAR_END_ARCHIVE) return *code;
            ended_ = true;
            return RarVolumeEnd{};
        }
        const RawBlock& raw = std::get<RawBlock>(next);
        ByteCursor h(std::span<const std::byte>(raw.header).subspan(raw.fields_at));
        const std::vector<std::byte>& block = raw.header;
        const std::uint64_t extra_size = raw.extra_size;
        const std::uint64_t data_at = raw.data_at;
        const std::uint64_t data_size = raw.data_size;
        const std::uint64_t hflags_value = raw.hflags;
        const auto* hflags = &hflags_value;
        if (raw.type == 5) {
            // An end header without readable flags still ends the volume, with no further volume
            // announced.
            const auto eflags = vint(h);
            ended_ = true;
            return RarVolumeEnd{eflags && (*eflags & 1) != 0};
        }
        if (raw.type != 2) continue;  // the main header again, service records, anything unknown

        RarFileHeader f;
        f.data_offset = data_at;
        f.packed_size = data_size;
        // Whether a file continues from or into another volume is told by the block's common
        // flags, not by the file flags read below.
        f.split_before = *hflags & 0x08;
        f.split_after = *hflags & 0x10;
        const auto fflags = vint(h);
        const auto unp = vint(h);
        const auto attr = vint(h);
        if (!fflags || !unp || !attr) return ERAR_BAD_ARCHIVE;
        f.directory = *fflags & 0x01;
        f.unpacked_size = *unp;
        f.attributes = static_cast<std::uint32_t>(*attr);
        if (*fflags & 0x02) {
            const auto t = h.u32le();
            if (!t) return ERAR_BAD_ARCHIVE;
            f.mtime_ticks = ticks_of_unix(*t);
        }
        if (*fflags & 0x04) {
            const auto crc = h.u32le();
            if (!crc) return ERAR_BAD_ARCHIVE;
            f.crc = *crc;
            f.has_crc = true;
        }
        const auto info = vint(h);
        const auto host = vint(h);
        const auto name_len = vint(h);
        // A UTF-8 character takes up to four bytes, hence the factor. The test comes before the
        // name is read, so an absurd length is refused first.
        if (!info || !host || !name_len || *name_len > kMaxNameUnits * 4) return ERAR_BAD_ARCHIVE;
        const auto name = h.string(static_cast<std::size_t>(*name_len));
        if (!name) return ERAR_BAD_ARCHIVE;
        f.name = *name;
        f.name_is_text = true;
        // The compression version is stored as 0 (5.0) or 1 (7.0: more distance slots, and a
        // dictionary that may lie between powers of two); a 7.0 writer may flag a file as using
        // only what 5.0 knows. Version numbers follow the 4.x numbering from here on.
        const unsigned format = static_cast<unsigned>(*info & 0x3F);
        const bool v50_compatible = (*info >> 20) & 1;
        // Format 0 becomes 50 and format 1 becomes 70, or 50 if the file is flagged as compatible;
        // a higher format keeps its distance from 50.
        f.unpack_version = static_cast<std::uint8_t>(format == 1 ? (v50_compatible ? 50 : 70) : 50 + format);
        f.solid = *info & 0x40;
        f.method = static_cast<std::uint8_t>((*info >> 7) & 7);
        const unsigned dict_shift = static_cast<unsigned>((*info >> 10) & 0x1F);
        // Sizes start at 128 KiB: a shift of 5 gives 4 MiB and a shift of 15 gives 4 GiB.
        const std::uint64_t dict_base = (128ull << 10) << dict_shift;
        // 7.0 adds fraction/32 of the power of two.
        const std::uint64_t fraction = format == 1 ? (*info >> 15) & 0x1F : 0;
        // A base of 4 GiB with a fraction of 16 adds 16 times 128 MiB, making 6 GiB. For other
        // formats the fraction is 0 and the power of two stands.
        f.dictionary = f.directory ? 0 : dict_base + dict_base / 32 * fraction;
        // 5.x numbers its hosts differently from 4.x, so they are mapped to the 4.x constants;
        // whatever is not Unix is treated as Windows.
        f.host = *host == 1 ? kHostUnix : kHostWin32;

        // The extra area is the header's last extra_size bytes.
        ByteCursor x(std::span<const std::byte>(block).subspan(block.size() - static_cast<std::size_t>(extra_size)));
        // A record is its size, its type and its fields. It gets a cursor of its own, so unknown
        // types and unread trailing fields are skipped without shifting the start of the next
        // record.
        while (!x.at_end()) {
            const auto rsize = vint(x);
            if (!rsize || *rsize == 0 || *rsize > x.remaining()) return ERAR_BAD_ARCHIVE;
            // The size was just checked against what remains, so take() has the bytes to give.
            ByteCursor r(*x.take(static_cast<std::size_t>(*rsize)));
            const auto rtype = vint(r);
            if (!rtype) return ERAR_BAD_ARCHIVE;
            if (*rtype == 1) {
                const auto version = vint(r);
                const auto cflags = vint(r);
                const auto kdf = r.u8();
                const auto salt = r.take(16);
                const auto iv = r.take(16);
                if (!version || !cflags || !kdf || !salt || !iv) return ERAR_BAD_ARCHIVE;
                f.encrypted = true;
                f.crypt.present = true;
                f.crypt.kdf_log2 = *kdf;
                std::memcpy(f.crypt.salt.data(), salt->data(), 16);
                std::memcpy(f.crypt.iv.data(), iv->data(), 16);
                // Bit 1 says that the stored checksums were altered with a key from the password,
                // so they cannot be compared with plain ones.
                f.crypt.hashes_keyed = *cflags & 2;
                if (*cflags & 1) {
                    const auto check = r.take(12);
                    if (!check) return ERAR_BAD_ARCHIVE;
                    keep_check(f.crypt, *check);
                }
            } else if (*rtype == 2) {
                // Hash type 0 is BLAKE2sp; no other is defined, and an unknown one is not checked.
                const auto htype = vint(r);
                if (!htype) return ERAR_BAD_ARCHIVE;
                if (*htype == 0) {
                    const auto digest = r.take(32);
                    if (!digest) return ERAR_BAD_ARCHIVE;
                    std::array<std::uint8_t, 32> d{};
                    std::memcpy(d.data(), digest->data(), d.size());
                    f.blake2 = d;
                }
            } else if (*rtype == 3) {
                const auto tflags = vint(r);
                if (!tflags) return ERAR_BAD_ARCHIVE;
                // Bit 1 marks a modification time and bit 0 chooses its form: 4 bytes of Unix
                // seconds, or 8 bytes of ticks that need no conversion. It replaces the time from
                // the file flags; if it is cut short, the earlier one stays.
                if (*tflags & 0x02) {
                    if (*tflags & 0x01) {
                        if (const auto t = r.u32le()) f.mtime_ticks = ticks_of_unix(*t);
                    } else if (const auto t = r.u64le()) {
                        f.mtime_ticks = *t;
                    }
                }
            } else if (*rtype == 4) {
                // An older version of a file kept beside the current one: its number is shown as
                // a ";N" after the name, as 4.x archives store it in the name itself.
                const auto vflags = vint(r);
                const auto number = vint(r);
                if (!vflags || !number) return ERAR_BAD_ARCHIVE;
                f.name += ";" + std::to_string(*number);
            } else if (*rtype == 5) {
                const auto rtype_value = vint(r);
                const auto rflags = vint(r);
                const auto tlen = vint(r);
                if (!rtype_value || !rflags || !tlen || *tlen > kMaxTargetUnits * 4) return ERAR_BAD_ARCHIVE;
                const auto target = r.string(static_cast<std::size_t>(*tlen));
                if (!target) return ERAR_BAD_ARCHIVE;
                // Other redirection types are ignored, and the entry is then returned without a
                // link target.
                if (*rtype_value >= 1 && *rtype_value <= 5) {
                    f.redirection = static_cast<std::uint32_t>(*rtype_value);
                    f.link_target = *target;
                }
            }
        }
        return f;
    }
}

}  // namespace ravelbox::rar
