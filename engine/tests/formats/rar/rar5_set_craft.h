// RAR 5 volume sets built byte by byte in tests (no tool here writes RAR): stored files cut into
// volumes of a given data size, optionally encrypted with AES-256 under the format's key
// derivation (PBKDF2-HMAC-SHA256 at power 0, with the password check value), optionally with
// every header encrypted too. As the format's own writer does, an encrypted file is one CBC
// stream padded once at its end and cut anywhere; every part's record repeats the salt and IV;
// a part that is not the last stores the CRC-32 of its own packed bytes, and the last one the
// whole file's, converted through the password's checksum key when checksums are keyed.
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formats/rar/rar5_craft.h"

namespace ravelbox::test {

struct Rar5SetOptions {
    std::optional<std::string> password;  // the data encrypted with it
    bool encrypt_headers = false;          // with the password, every header after the marker
    bool keyed_checksums = true;           // the last part's CRC through the checksum key
    std::size_t volume_data = 64;          // packed bytes a volume holds at most
};

struct Rar5SetFile {
    std::string name;
    std::string data;
};

namespace rar5_set_detail {

inline std::array<unsigned char, 32> derive(const std::string& password, const std::array<unsigned char, 16>& salt,
                                            int rounds) {
    std::array<unsigned char, 32> out{};
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), 16, rounds, EVP_sha256(), 32,
                      out.data());
    return out;
}

inline std::string bytes(const unsigned char* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A CRC-32 as stored when checksums are keyed: HMAC-SHA256 of its little-endian bytes under the
// key 16 derivation rounds past the data key, folded into 32 bits.
inline std::uint32_t keyed_crc(const std::string& password, const std::array<unsigned char, 16>& salt, std::uint32_t crc) {
    const auto hash_key = derive(password, salt, 1 + 16);
    const std::string raw = le32(crc);
    unsigned char digest[32];
    unsigned int length = sizeof(digest);
    HMAC(EVP_sha256(), hash_key.data(), 32, reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), digest, &length);
    std::uint32_t out = 0;
    for (unsigned i = 0; i < 32; ++i) out ^= static_cast<std::uint32_t>(digest[i]) << ((i & 3) * 8);
    return out;
}

// A header with its CRC and size; `data_size` is the size of the data area that follows it.
inline std::string header(std::uint64_t type, std::uint64_t flags, const std::string& extra, std::uint64_t data_size,
                          const std::string& body) {
    std::string h = rar5_vint(type) + rar5_vint(flags | (extra.empty() ? 0 : 1) | (data_size == 0 ? 0 : 2));
    if (!extra.empty()) h += rar5_vint(extra.size());
    if (data_size != 0) h += rar5_vint(data_size);
    h += body + extra;
    const std::string sized = rar5_vint(h.size()) + h;
    return le32(crc_of(sized)) + sized;
}

}  // namespace rar5_set_detail

// The volumes of the set, first first, as bytes; the caller names them.
inline std::vector<std::string> rar5_volume_set(const std::vector<Rar5SetFile>& files, const Rar5SetOptions& o) {
    using namespace rar5_set_detail;
    struct Part {
        std::size_t file = 0;
        std::string packed;
        bool before = false, after = false;
    };
    // Each file's packed bytes (encrypted as one stream), cut where the volumes fill up.
    std::vector<std::vector<Part>> volumes(1);
    std::size_t room = o.volume_data;
    std::vector<std::array<unsigned char, 16>> salts, ivs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::array<unsigned char, 16> salt{}, iv{};
        for (std::size_t k = 0; k < 16; ++k) {
            salt[k] = static_cast<unsigned char>(0x40 + i * 16 + k);
            iv[k] = static_cast<unsigned char>(0x90 + i * 16 + k);
        }
        salts.push_back(salt);
        ivs.push_back(iv);
        std::string packed = files[i].data;
        if (o.password) {
            packed.resize((packed.size() + 15) / 16 * 16, '\0');
            packed = rar5_aes256_cbc(packed, derive(*o.password, salt, 1), iv);
        }
        std::size_t at = 0;
        do {
            if (room == 0) {
                volumes.emplace_back();
                room = o.volume_data;
            }
            const std::size_t n = std::min(room, packed.size() - at);
            volumes.back().push_back(Part{i, packed.substr(at, n), at > 0, at + n < packed.size()});
            at += n;
            room -= n;
        } while (at < packed.size());
    }

    const std::array<unsigned char, 16> header_salt{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                                                    0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f, 0x30};
    const bool hidden = o.encrypt_headers && o.password;
    const auto header_key = hidden ? derive(*o.password, header_salt, 1) : std::array<unsigned char, 32>{};
    std::vector<std::string> out;
    for (std::size_t v = 0; v < volumes.size(); ++v) {
        std::string vol("Rar!\x1a\x07\x01\x00", 8);
        unsigned char iv_seed = static_cast<unsigned char>(v * 31);
        // A header as stored: in the clear, or behind an IV of its own, padded to whole blocks.
        const auto put = [&](const std::string& h, const std::string& data) {
            if (!hidden) {
                vol += h + data;
                return;
            }
            std::array<unsigned char, 16> iv{};
            for (auto& b : iv) b = iv_seed++;
            std::string padded = h;
            padded.resize((padded.size() + 15) / 16 * 16, '\0');
            vol += bytes(iv.data(), iv.size()) + rar5_aes256_cbc(padded, header_key, iv) + data;
        };
        if (hidden) {
            vol += header(4, 0, {}, 0,
                          rar5_vint(0) + rar5_vint(0x01) + std::string(1, '\0') + bytes(header_salt.data(), 16) +
                              rar5_check_field(*o.password, header_salt));
        }
        // Volume flag (a set of one volume is a plain archive), and the number after the first.
        const std::uint64_t archive_flags = volumes.size() == 1 ? 0 : v == 0 ? 0x01 : 0x03;
        put(header(1, 0, {}, 0, rar5_vint(archive_flags) + (v == 0 ? std::string() : rar5_vint(v))), {});
        for (const Part& p : volumes[v]) {
            const Rar5SetFile& f = files[p.file];
            const bool last = !p.after;
            std::uint32_t crc = last ? crc_of(f.data) : crc_of(p.packed);
            std::string extra;
            if (o.password) {
                const bool keyed = last && o.keyed_checksums;
                if (keyed) crc = keyed_crc(*o.password, salts[p.file], crc);
                const std::string rec = rar5_vint(1) + rar5_vint(0) + rar5_vint(0x01 | (keyed ? 0x02 : 0)) +
                                        std::string(1, '\0') + bytes(salts[p.file].data(), 16) +
                                        bytes(ivs[p.file].data(), 16) + rar5_check_field(*o.password, salts[p.file]);
                extra = rar5_vint(rec.size()) + rec;
            }
            const std::string body = rar5_vint(0x04) + rar5_vint(f.data.size()) + rar5_vint(0644) + le32(crc) +
                                     rar5_vint(0) + rar5_vint(1) + rar5_vint(f.name.size()) + f.name;
            const std::uint64_t flags = (p.before ? 0x08 : 0) | (p.after ? 0x10 : 0);
            put(header(2, flags, extra, p.packed.size(), body), p.packed);
        }
        put(header(5, 0, {}, 0, rar5_vint(v + 1 < volumes.size() ? 1 : 0)), {});
        out.push_back(std::move(vol));
    }
    return out;
}

}  // namespace ravelbox::test
