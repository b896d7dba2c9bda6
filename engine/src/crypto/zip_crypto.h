// The traditional ZIP encryption: three 32-bit keys stirred by every plain byte, a 12-byte
// header in front of the data whose last byte lets a reader reject most wrong passwords early.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "common/reader.h"

namespace ravelbox {

class ZipCryptoKeys {
public:
    explicit ZipCryptoKeys(std::string_view password);

    void decrypt(std::span<std::byte> data);
    void encrypt(std::span<std::byte> data);

private:
    std::uint8_t stream_byte() const;
    void update(std::uint8_t plain);

    std::uint32_t k0_ = 0x12345678;
    std::uint32_t k1_ = 0x23456789;
    std::uint32_t k2_ = 0x34567890;
};

inline constexpr std::size_t kZipCryptoHeaderSize = 12;

// Decrypts the 12-byte header and tells whether its last byte equals `check` (the high byte of
// the entry's CRC, or of its MS-DOS time when the sizes follow the data). A wrong password passes
// this test once in 256 tries; the checksum after the data catches those.
bool zip_crypto_header_matches(ZipCryptoKeys& keys, std::span<std::byte, kZipCryptoHeaderSize> header,
                               std::span<const std::uint8_t> accepted_checks);

// Decrypts everything read from `inner` with keys that have already taken the header.
std::unique_ptr<Reader> make_zip_crypto_reader(std::unique_ptr<Reader> inner, ZipCryptoKeys keys);

}  // namespace ravelbox
