// The ciphers of RAR 1.5 and 2.0 entries (header unpack versions 15 and 20/26 with the password
// flag). Neither has a salt or an IV: the key comes from the password's bytes alone, and the
// cipher starts afresh on each part of an entry. Neither can tell a wrong password; the entry's
// CRC does. Key material is wiped when an object goes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ravelbox::rar {

// Which cipher an encrypted 1.5-4.x entry uses, by its header's unpack version.
enum class RarOldCipher : std::uint8_t {
    None,   // below 15: no cipher of this container
    Rar15,  // 15 up to 19
    Rar20,  // 20 up to 28
    Aes,    // 29 and later: salted AES (rar_crypt.h)
};
RarOldCipher old_cipher_for(unsigned unpack_version);

// RAR 1.5: a byte stream XORed with a keystream of CRC-table steps.
class Rar15Cipher {
public:
    explicit Rar15Cipher(std::string_view password);
    Rar15Cipher(const Rar15Cipher&) = default;
    Rar15Cipher& operator=(const Rar15Cipher&) = default;
    ~Rar15Cipher();

    // Decrypts the next bytes of the stream in place.
    void decrypt(std::span<std::byte> data);

private:
    std::array<std::uint16_t, 4> key_{};
};

// RAR 2.0: a 16-byte block cipher of 32 rounds through a password-shuffled substitution table,
// its round keys changed after each block by the ciphertext.
class Rar20Cipher {
public:
    static constexpr std::size_t kBlock = 16;

    explicit Rar20Cipher(std::string_view password);
    Rar20Cipher(const Rar20Cipher&) = default;
    Rar20Cipher& operator=(const Rar20Cipher&) = default;
    ~Rar20Cipher();

    // Decrypts whole blocks in place; `data.size()` is a multiple of kBlock.
    void decrypt(std::span<std::byte> data);
    // Encrypts whole blocks in place (the key setup runs the cipher over the password).
    void encrypt(std::span<std::byte> data);

private:
    std::uint32_t substitute(std::uint32_t v) const;
    void next_keys(std::span<const std::byte, kBlock> cipher_block);
    void crypt_block(std::span<std::byte, kBlock> block, bool decrypting);

    std::array<std::uint32_t, 4> key_{};
    std::array<std::uint8_t, 256> table_{};
};

}  // namespace ravelbox::rar
