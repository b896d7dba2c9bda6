// Small RAR 5 archives built byte by byte in tests (no tool here writes RAR): stored files with
// the header fields a test needs.
#pragma once

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravelbox::test {

// Seven bits to a byte, lowest group first, with the top bit set while more bytes follow: 300
// becomes AC 02. The loop tests at its end so that 0 still gives one byte, 00.
inline std::string rar5_vint(std::uint64_t v) {
    std::string out;
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v != 0) b |= 0x80;
        out.push_back(static_cast<char>(b));
    } while (v != 0);
    return out;
}

// Shifting rather than copying memory keeps the order the same on any host: 0x01020304 gives 04 03
// 02 01.
inline std::string le32(std::uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
    return out;
}

inline std::string le64(std::uint64_t v) { return le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32)); }

inline std::uint32_t crc_of(const std::string& s) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

struct Rar5File {
    std::string name;
    std::string data;
    // Stored in the file header's body, while filetime goes into a record of the extra area; a
    // file may carry both.
    std::optional<std::uint32_t> unix_mtime;
    std::optional<std::uint64_t> filetime;  // in a time record, 100 ns since 1601
    // An encryption record whose check value is that of this password (one key-derivation round).
    std::optional<std::string> encrypted_with;
    // Sets only the file's own solid bit; the archive's is a separate argument of rar5_archive.
    bool solid = false;
};

// The 8-byte check value of `password` for a salt, with key-derivation power 0.
inline std::array<unsigned char, 8> rar5_check_value(const std::string& password, const std::array<unsigned char, 16>& salt) {
    std::array<unsigned char, 32> value{};
    // 33 rounds: the one that gives the data key at power 0, and 32 more for the check value.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(), 16, 1 + 32, EVP_sha256(), 32,
                      value.data());
    std::array<unsigned char, 8> check{};
    // Folds 32 bytes into 8 by XOR: check[0] is value[0] ^ value[8] ^ value[16] ^ value[24].
    for (std::size_t i = 0; i < 32; ++i) check[i % 8] ^= value[i];
    return check;
}

// AES-256-CBC without padding over whole blocks.
inline std::string rar5_aes256_cbc(const std::string& plain, const std::array<unsigned char, 32>& key,
                                   const std::array<unsigned char, 16>& iv) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv.data());
    // Without padding the output is as long as the input and no final call is needed. The caller
    // must pass whole blocks, as a partial one would stay in the context and leave zeros in the
    // output.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::string out(plain.size(), '\0');
    int n = 0;
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The 12 stored bytes of a password check (power 0): the value and the first 4 bytes of its SHA-256.
inline std::string rar5_check_field(const std::string& password, const std::array<unsigned char, 16>& salt) {
    const auto check = rar5_check_value(password, salt);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(check.data(), check.size(), digest);
    return std::string(reinterpret_cast<const char*>(check.data()), check.size()) +
           std::string(reinterpret_cast<const char*>(digest), 4);
}

inline std::string rar5_block(std::uint64_t type, std::uint64_t flags, const std::string& extra, const std::string& data,
                              const std::string& body) {
    // The two low flags follow from whether extra and data are empty, so callers pass only the
    // others, and each size below is written exactly when its flag is set.
    std::string header = rar5_vint(type) + rar5_vint(flags | (extra.empty() ? 0 : 1) | (data.empty() ? 0 : 2));
    if (!extra.empty()) header += rar5_vint(extra.size());
    if (!data.empty()) header += rar5_vint(data.size());
    header += body + extra;
    // The size counts from the type onward, and the CRC covers the size field too but not the
    // data. The end block's header is 05 00 00, so its CRC is taken over 03 05 00 00.
    const std::string sized = rar5_vint(header.size()) + header;
    return le32(crc_of(sized)) + sized + data;
}

inline std::string rar5_archive(const std::vector<Rar5File>& files, bool solid = false) {
    // The length is explicit because the signature ends in a zero byte, which a plain literal
    // would lose.
    std::string out("Rar!\x1a\x07\x01\x00", 8);
    out += rar5_block(1, 0, {}, {}, rar5_vint(solid ? 0x04 : 0));
    // Moves on with each encrypted file, so salts differ (all 01, then all 02) while the bytes
    // stay the same from run to run.
    unsigned char salt_byte = 1;
    for (const Rar5File& f : files) {
        std::string extra;
        if (f.filetime) {
            const std::string rec = rar5_vint(3) + rar5_vint(0x02) + le64(*f.filetime);
            extra += rar5_vint(rec.size()) + rec;
        }
        // A copy, since the size and CRC in the header are taken from the unencrypted f.data.
        std::string data = f.data;
        if (f.encrypted_with) {
            std::array<unsigned char, 16> salt{};
            salt.fill(salt_byte++);
            const std::string check_field = rar5_check_field(*f.encrypted_with, salt);
            // Type, version, flags (check value present), power 0, salt, IV and check field: 4 +
            // 16 + 16 + 12 = 48 bytes. The IV written here must match the one used to encrypt
            // below.
            const std::string rec = rar5_vint(1) + rar5_vint(0) + rar5_vint(0x01) + std::string(1, '\0') +
                                    std::string(reinterpret_cast<const char*>(salt.data()), 16) + std::string(16, '\x07') +
                                    check_field;
            extra += rar5_vint(rec.size()) + rec;
            // 5 bytes grow to 16, and 16 or 0 stay as they are; the unpacked size in the header
            // tells where the real data ends.
            data.resize((data.size() + 15) / 16 * 16, '\0');
            // AES-256-CBC under the key of that password (one derivation round), IV all 7s.
            std::array<unsigned char, 32> key{};
            PKCS5_PBKDF2_HMAC(f.encrypted_with->data(), static_cast<int>(f.encrypted_with->size()), salt.data(), 16, 1,
                              EVP_sha256(), 32, key.data());
            std::array<unsigned char, 16> iv{};
            iv.fill(7);
            data = rar5_aes256_cbc(data, key, iv);
        }
        const std::uint64_t file_flags = (f.unix_mtime ? 0x02 : 0) | 0x04;
        std::string body = rar5_vint(file_flags) + rar5_vint(f.data.size()) + rar5_vint(0644);
        if (f.unix_mtime) body += le32(*f.unix_mtime);
        body += le32(crc_of(f.data));
        // Compression (method bits 0, so stored), host system Unix, then the name's length in
        // bytes before the name.
        body += rar5_vint(f.solid ? 0x40 : 0) + rar5_vint(1) + rar5_vint(f.name.size()) + f.name;
        out += rar5_block(2, 0, extra, data, body);
    }
    out += rar5_block(5, 0, {}, {}, rar5_vint(0));
    return out;
}

}  // namespace ravelbox::test
