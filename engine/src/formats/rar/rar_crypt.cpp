#include "formats/rar/rar_crypt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>
#include <vector>

#include "formats/rar/rar_wide.h"

namespace ravelbox::rar {
namespace {

bool pbkdf2(std::string_view password, const RarCrypt& crypt, int rounds, std::array<std::uint8_t, 32>& out) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), crypt.salt.data(),
                             static_cast<int>(crypt.salt.size()), rounds, EVP_sha256(), static_cast<int>(out.size()),
                             out.data()) == 1;
}

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct DigestFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

Rar5Keys::~Rar5Keys() {
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(hash_key.data(), hash_key.size());
}

Rar4Keys::~Rar4Keys() {
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(iv.data(), iv.size());
}

std::optional<Rar5Keys> derive_rar5(const RarCrypt& crypt, std::string_view password) {
    if (crypt.kdf_log2 > kMaxKdfLog2) return std::nullopt;
    // One PBKDF2 chain gives three values: the key after 2^n rounds, the checksum key 16 rounds
    // later, the password check 16 rounds after that.
    const int rounds = 1 << crypt.kdf_log2;
    Rar5Keys keys;
    std::array<std::uint8_t, 32> check_value{};
    if (!pbkdf2(password, crypt, rounds, keys.key) || !pbkdf2(password, crypt, rounds + 16, keys.hash_key)) return std::nullopt;
    if (crypt.has_check) {
        if (!pbkdf2(password, crypt, rounds + 32, check_value)) return std::nullopt;
        std::array<std::uint8_t, 8> check{};
        for (std::size_t i = 0; i < check_value.size(); ++i) check[i % check.size()] ^= check_value[i];
        OPENSSL_cleanse(check_value.data(), check_value.size());
        keys.check_matches = std::memcmp(check.data(), crypt.check.data(), check.size()) == 0;
    }
    return keys;
}

std::shared_ptr<const Rar5Keys> Rar5KeyCache::get(const RarCrypt& crypt, std::string_view password) {
    const auto id = std::tuple{crypt.salt, crypt.kdf_log2, crypt.has_check ? crypt.check : std::array<std::uint8_t, 8>{}};
    if (const auto it = keys_.find(id); it != keys_.end()) return it->second;
    auto derived = derive_rar5(crypt, password);
    if (!derived) return nullptr;
    auto keys = std::make_shared<const Rar5Keys>(std::move(*derived));
    keys_[id] = keys;
    return keys;
}

std::optional<bool> rar5_password_matches(const RarCrypt& crypt, std::string_view password) {
    if (!crypt.has_check || crypt.kdf_log2 > kMaxKdfLog2) return std::nullopt;
    std::array<std::uint8_t, 32> value{};
    if (!pbkdf2(password, crypt, (1 << crypt.kdf_log2) + 32, value)) return std::nullopt;
    std::array<std::uint8_t, 8> check{};
    for (std::size_t i = 0; i < value.size(); ++i) check[i % check.size()] ^= value[i];
    OPENSSL_cleanse(value.data(), value.size());
    return std::memcmp(check.data(), crypt.check.data(), check.size()) == 0;
}

std::uint32_t rar5_keyed_crc(const Rar5Keys& keys, std::uint32_t crc) {
    const unsigned char raw[4] = {static_cast<unsigned char>(crc), static_cast<unsigned char>(crc >> 8),
                                  static_cast<unsigned char>(crc >> 16), static_cast<unsigned char>(crc >> 24)};
    unsigned char digest[32];
    unsigned int length = sizeof(digest);
    HMAC(EVP_sha256(), keys.hash_key.data(), static_cast<int>(keys.hash_key.size()), raw, sizeof(raw), digest, &length);
    std::uint32_t out = 0;
    for (unsigned i = 0; i < 32; ++i) out ^= static_cast<std::uint32_t>(digest[i]) << ((i & 3) * 8);
    return out;
}

std::array<std::uint8_t, 32> rar5_keyed_digest(const Rar5Keys& keys, const std::array<std::uint8_t, 32>& digest) {
    std::array<std::uint8_t, 32> out{};
    unsigned int length = out.size();
    HMAC(EVP_sha256(), keys.hash_key.data(), static_cast<int>(keys.hash_key.size()), digest.data(), digest.size(),
         out.data(), &length);
    return out;
}

Rar4Keys derive_rar4(std::string_view password, std::span<const std::uint8_t> salt) {
    // The password as UTF-16LE, then the salt; 2^18 rounds of that with a 3-byte round number,
    // one IV byte taken from an interim digest every 2^14 rounds.
    std::vector<std::uint8_t> seed;
    const auto wide = to_wide_string(password);
    for (std::size_t i = 0; i + 1 < wide.size(); ++i) {
        auto cp = static_cast<std::uint32_t>(wide[i]);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            const std::uint32_t hi = 0xD800 + (cp >> 10), lo = 0xDC00 + (cp & 0x3FF);
            seed.insert(seed.end(), {static_cast<std::uint8_t>(hi), static_cast<std::uint8_t>(hi >> 8),
                                     static_cast<std::uint8_t>(lo), static_cast<std::uint8_t>(lo >> 8)});
        } else {
            seed.insert(seed.end(), {static_cast<std::uint8_t>(cp), static_cast<std::uint8_t>(cp >> 8)});
        }
    }
    seed.insert(seed.end(), salt.begin(), salt.end());
    constexpr std::uint32_t kRounds = 0x40000;
    Rar4Keys keys;
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    std::unique_ptr<EVP_MD_CTX, DigestFree> interim(EVP_MD_CTX_new());
    EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
    unsigned char digest[SHA_DIGEST_LENGTH];
    for (std::uint32_t i = 0; i < kRounds; ++i) {
        EVP_DigestUpdate(ctx.get(), seed.data(), seed.size());
        const unsigned char round[3] = {static_cast<unsigned char>(i), static_cast<unsigned char>(i >> 8),
                                        static_cast<unsigned char>(i >> 16)};
        EVP_DigestUpdate(ctx.get(), round, sizeof(round));
        if (i % (kRounds / 16) == 0) {
            EVP_MD_CTX_copy_ex(interim.get(), ctx.get());
            EVP_DigestFinal_ex(interim.get(), digest, nullptr);
            keys.iv[i / (kRounds / 16)] = digest[SHA_DIGEST_LENGTH - 1];
        }
    }
    EVP_DigestFinal_ex(ctx.get(), digest, nullptr);
    // The key is the first four digest words, each in little-endian byte order.
    for (int w = 0; w < 4; ++w)
        for (int b = 0; b < 4; ++b) keys.key[static_cast<std::size_t>(w * 4 + b)] = digest[w * 4 + 3 - b];
    OPENSSL_cleanse(digest, sizeof(digest));
    OPENSSL_cleanse(seed.data(), seed.size());
    return keys;
}

bool aes_cbc_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t, 16> iv,
                     std::span<const std::byte> in, std::span<std::byte> out) {
    if (in.size() % 16 != 0 || out.size() < in.size() || (key.size() != 16 && key.size() != 32)) return false;
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return false;
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data()) != 1) return false;
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int produced = 0;
    if (in.empty()) return true;
    return EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &produced,
                             reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) == 1 &&
           static_cast<std::size_t>(produced) == in.size();
}

}  // namespace ravelbox::rar
