#include "formats/rar/rar_crypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>

namespace ravelbox::rar {

std::optional<bool> rar5_password_matches(const RarCrypt& crypt, std::string_view password) {
    if (!crypt.has_check || crypt.kdf_log2 > kMaxKdfLog2) return std::nullopt;
    // The check value is the PBKDF2-HMAC-SHA256 block after 32 more rounds than the key's,
    // folded to 8 bytes.
    const int rounds = (1 << crypt.kdf_log2) + 32;
    std::array<unsigned char, 32> value{};
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), crypt.salt.data(),
                          static_cast<int>(crypt.salt.size()), rounds, EVP_sha256(), static_cast<int>(value.size()),
                          value.data()) != 1)
        return std::nullopt;
    std::array<std::uint8_t, 8> check{};
    for (std::size_t i = 0; i < value.size(); ++i) check[i % check.size()] ^= value[i];
    OPENSSL_cleanse(value.data(), value.size());
    return std::memcmp(check.data(), crypt.check.data(), check.size()) == 0;
}

}  // namespace ravelbox::rar
