// A 4.x archive built byte by byte in tests (no tool here writes RAR): one stored file, encrypted
// as RAR 3 and later encrypt, with a key derivation written here apart from the engine's.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "support/le_bytes.h"

namespace ravelbox::test {

// AES-128 in CBC mode: key and IV from 2^18 rounds of SHA-1 over the password (UTF-16LE, ASCII
// here), the 8-byte salt and the 3-byte round number; an IV byte (the last digest byte) every
// 2^14 rounds, the key the first four digest words each in little-endian order. The data is
// padded with zeros to whole blocks.
inline std::string rar3_encrypted_stored(const std::string& name, const std::string& data, const std::string& password,
                                         const std::array<unsigned char, 8>& salt) {
    std::string seed;
    for (const char c : password) seed += {c, '\0'};
    seed.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    constexpr std::uint32_t kRounds = 1u << 18;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(sha.get(), EVP_sha1(), nullptr);
    unsigned char digest[20];
    unsigned char iv[16];
    for (std::uint32_t i = 0; i < kRounds; ++i) {
        const unsigned char round[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                        static_cast<unsigned char>(i >> 16)};
        EVP_DigestUpdate(sha.get(), seed.data(), seed.size());
        EVP_DigestUpdate(sha.get(), round, sizeof(round));
        if (i % (kRounds / 16) == 0) {
            EVP_MD_CTX_copy_ex(copy.get(), sha.get());
            EVP_DigestFinal_ex(copy.get(), digest, nullptr);
            iv[i / (kRounds / 16)] = digest[19];
        }
    }
    EVP_DigestFinal_ex(sha.get(), digest, nullptr);
    unsigned char key[16];
    for (int i = 0; i < 16; ++i) key[i] = digest[i ^ 3];

    std::string plain = data;
    plain.resize((data.size() + 15) / 16 * 16, '\0');
    std::string packed(plain.size(), '\0');
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> aes(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    EVP_EncryptInit_ex(aes.get(), EVP_aes_128_cbc(), nullptr, key, iv);
    EVP_CIPHER_CTX_set_padding(aes.get(), 0);
    int produced = 0;
    EVP_EncryptUpdate(aes.get(), reinterpret_cast<unsigned char*>(packed.data()), &produced,
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));

    // A block: CRC-16 (the low half of the CRC-32 of what follows it), type, flags, size, body.
    auto block = [](unsigned type, unsigned flags, const std::string& body) {
        std::string rest;
        rest += static_cast<char>(type);
        put_le16(rest, flags);
        put_le16(rest, static_cast<std::uint32_t>(7 + body.size()));
        rest += body;
        std::string out;
        put_le16(out, crc32(0, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size())) & 0xFFFF);
        return out + rest;
    };
    std::string file;
    put_le32(file, static_cast<std::uint32_t>(packed.size()));
    put_le32(file, static_cast<std::uint32_t>(data.size()));
    file += '\x03';  // made on Unix
    put_le32(file, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()))));
    put_le32(file, 0x5A9A9300);  // 2025-04-26 18:24:00 in DOS time
    file += '\x1D';              // unpack version 29
    file += '\x30';              // stored
    put_le16(file, static_cast<std::uint32_t>(name.size()));
    put_le32(file, 0x81A4);  // a regular file, rw-r--r--
    file += name;
    file.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    // Flags: long block, salt, 128 KiB dictionary, encrypted.
    return std::string("Rar!\x1A\x07\x00", 7) + block(0x73, 0, std::string(6, '\0')) + block(0x74, 0x8424, file) + packed +
           block(0x7B, 0x4000, "");
}

}  // namespace ravelbox::test
