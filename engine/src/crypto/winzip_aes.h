// WinZip's AES encryption of ZIP entries: keys from PBKDF2-HMAC-SHA1 (1000 rounds) over a
// random salt, a 2-byte password verifier, AES in counter mode with a little-endian counter that
// starts at 1, and HMAC-SHA1 over the encrypted bytes, cut to 10 bytes, after the data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "common/reader.h"

namespace ravelbox {

// The key strength codes of the 0x9901 extra field.
enum class AesStrength : std::uint8_t { Aes128 = 1, Aes192 = 2, Aes256 = 3 };

inline constexpr std::size_t kWinZipAesVerifierSize = 2;
inline constexpr std::size_t kWinZipAesMacSize = 10;

std::optional<AesStrength> aes_strength_from_code(std::uint8_t code);
std::size_t winzip_aes_key_size(AesStrength strength);   // 16, 24, 32
std::size_t winzip_aes_salt_size(AesStrength strength);  // 8, 12, 16

// Counter-mode AES and the running authentication code of one entry. Counter mode is its own
// inverse, so `crypt` both encrypts and decrypts; `authenticate` takes the encrypted bytes.
class WinZipAesCipher {
public:
    struct Impl;
    // Derives the keys; gives the cipher and the verifier the password yields. Fails only when
    // the crypto library does.
    static IoResult<std::pair<WinZipAesCipher, std::array<std::byte, kWinZipAesVerifierSize>>> derive(
        std::string_view password, AesStrength strength, std::span<const std::byte> salt);

    WinZipAesCipher(WinZipAesCipher&&) noexcept;
    WinZipAesCipher& operator=(WinZipAesCipher&&) noexcept;
    ~WinZipAesCipher();

    IoResult<void> crypt(std::span<std::byte> data);
    IoResult<void> authenticate(std::span<const std::byte> encrypted);
    IoResult<std::array<std::byte, kWinZipAesMacSize>> mac();

private:
    explicit WinZipAesCipher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Reads `data_size` encrypted bytes from `inner`, authenticating and decrypting them, then the
// 10-byte code that follows; a code that differs fails the last read with InvalidData, so a
// reader of the plain data learns of tampering or a wrong password before it sees the end.
std::unique_ptr<Reader> make_winzip_aes_reader(std::unique_ptr<Reader> inner, WinZipAesCipher cipher,
                                               std::uint64_t data_size);

}  // namespace ravelbox
