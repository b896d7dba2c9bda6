// Key material of encrypted RAR items: 5.x (AES-256, PBKDF2-HMAC-SHA256) and 3.x/4.x (AES-128
// with a SHA-1 based derivation), and the AES-CBC decryption both use.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>

#include "formats/rar/rar_headers.h"

namespace ravelbox::rar {

// The highest key-derivation power a 5.x archive may ask for; more is a damaged header.
inline constexpr std::uint8_t kMaxKdfLog2 = 24;

struct Rar5Keys {
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 32> hash_key{};  // converts stored checksums
    std::optional<bool> check_matches;        // none: no usable check value stored
    ~Rar5Keys();
};

// None when the derivation cannot run (a damaged key-derivation power).
std::optional<Rar5Keys> derive_rar5(const RarCrypt& crypt, std::string_view password);

// 5.x keys by salt and derivation power, derived once per archive.
class Rar5KeyCache {
public:
    // None when the derivation cannot run.
    std::shared_ptr<const Rar5Keys> get(const RarCrypt& crypt, std::string_view password);

private:
    // Items of one archive may share a salt yet not a password: the check value is part of the key.
    std::map<std::tuple<std::array<std::uint8_t, 16>, std::uint8_t, std::array<std::uint8_t, 8>>,
             std::shared_ptr<const Rar5Keys>>
        keys_;
};

// For a 5.x item that stores a password check value: whether `password` (UTF-8) is the one it was
// encrypted with. None when the item stores no usable check value.
std::optional<bool> rar5_password_matches(const RarCrypt& crypt, std::string_view password);

// A CRC-32 as a 5.x archive stores it when checksums are keyed.
std::uint32_t rar5_keyed_crc(const Rar5Keys& keys, std::uint32_t crc);
// A BLAKE2sp digest as a 5.x archive stores it when checksums are keyed.
std::array<std::uint8_t, 32> rar5_keyed_digest(const Rar5Keys& keys, const std::array<std::uint8_t, 32>& digest);

struct Rar4Keys {
    std::array<std::uint8_t, 16> key{};
    std::array<std::uint8_t, 16> iv{};
    ~Rar4Keys();
};

// The 3.x/4.x key and IV of a password (UTF-8, taken as UTF-16) with an 8-byte salt.
Rar4Keys derive_rar4(std::string_view password, std::span<const std::uint8_t> salt);

// AES-CBC without padding over whole blocks; the key is 16 or 32 bytes. False on failure.
bool aes_cbc_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 16> iv,
                     std::span<const std::byte> in, std::span<std::byte> out);

}  // namespace ravelbox::rar
