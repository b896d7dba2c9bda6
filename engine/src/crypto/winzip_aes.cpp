#include "crypto/winzip_aes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace ravelbox {
namespace {

constexpr int kPbkdf2Rounds = 1000;
constexpr std::size_t kBlock = 16;
// Key stream made per call of the block cipher: 256 counter blocks.
constexpr std::size_t kKeystreamSize = 4096;

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};

IoError crypto_failure(const char* what) { return IoError::message(IoKind::Other, std::string(what) + " failed"); }

const EVP_CIPHER* ecb_cipher(AesStrength strength) {
    switch (strength) {
    case AesStrength::Aes128: return EVP_aes_128_ecb();
    case AesStrength::Aes192: return EVP_aes_192_ecb();
    case AesStrength::Aes256: return EVP_aes_256_ecb();
    }
    return EVP_aes_256_ecb();
}

}  // namespace

struct WinZipAesCipher::Impl {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> aes;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> hmac;
    std::array<std::byte, kBlock> counter{};
    std::array<std::byte, kKeystreamSize> keystream{};
    std::size_t keystream_used = kKeystreamSize;

    ~Impl() { OPENSSL_cleanse(keystream.data(), keystream.size()); }

    void increment_counter() {
        for (auto& b : counter) {
            b = static_cast<std::byte>(std::to_integer<std::uint8_t>(b) + 1);
            if (b != std::byte{0}) break;
        }
    }

    IoResult<void> refill() {
        std::array<std::byte, kKeystreamSize> counters;
        for (std::size_t i = 0; i < kKeystreamSize; i += kBlock) {
            increment_counter();
            std::memcpy(counters.data() + i, counter.data(), kBlock);
        }
        int out_len = 0;
        if (EVP_EncryptUpdate(aes.get(), reinterpret_cast<unsigned char*>(keystream.data()), &out_len,
                              reinterpret_cast<const unsigned char*>(counters.data()),
                              static_cast<int>(kKeystreamSize)) != 1 ||
            out_len != static_cast<int>(kKeystreamSize))
            return tl::unexpected(crypto_failure("AES"));
        keystream_used = 0;
        return {};
    }
};

std::optional<AesStrength> aes_strength_from_code(std::uint8_t code) {
    if (code >= 1 && code <= 3) return static_cast<AesStrength>(code);
    return std::nullopt;
}

std::size_t winzip_aes_key_size(AesStrength strength) {
    return 8 + 8 * static_cast<std::size_t>(strength);
}

std::size_t winzip_aes_salt_size(AesStrength strength) { return winzip_aes_key_size(strength) / 2; }

WinZipAesCipher::WinZipAesCipher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WinZipAesCipher::WinZipAesCipher(WinZipAesCipher&&) noexcept = default;
WinZipAesCipher& WinZipAesCipher::operator=(WinZipAesCipher&&) noexcept = default;
WinZipAesCipher::~WinZipAesCipher() = default;

IoResult<std::pair<WinZipAesCipher, std::array<std::byte, kWinZipAesVerifierSize>>> WinZipAesCipher::derive(
    std::string_view password, AesStrength strength, std::span<const std::byte> salt) {
    const std::size_t key_size = winzip_aes_key_size(strength);
    std::vector<unsigned char> derived(2 * key_size + kWinZipAesVerifierSize);
    if (PKCS5_PBKDF2_HMAC_SHA1(password.data(), static_cast<int>(password.size()),
                               reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                               kPbkdf2Rounds, static_cast<int>(derived.size()), derived.data()) != 1)
        return tl::unexpected(crypto_failure("key derivation"));

    auto impl = std::make_unique<Impl>();
    impl->aes.reset(EVP_CIPHER_CTX_new());
    bool ok = impl->aes && EVP_EncryptInit_ex(impl->aes.get(), ecb_cipher(strength), nullptr, derived.data(), nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(impl->aes.get(), 0) == 1;
    if (ok) {
        std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
        if (mac) impl->hmac.reset(EVP_MAC_CTX_new(mac.get()));
        char digest[] = "SHA1";
        OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
        ok = impl->hmac && EVP_MAC_init(impl->hmac.get(), derived.data() + key_size, key_size, params) == 1;
    }
    std::array<std::byte, kWinZipAesVerifierSize> verifier;
    std::memcpy(verifier.data(), derived.data() + 2 * key_size, kWinZipAesVerifierSize);
    OPENSSL_cleanse(derived.data(), derived.size());
    if (!ok) return tl::unexpected(crypto_failure("AES set-up"));
    return std::pair{WinZipAesCipher(std::move(impl)), verifier};
}

IoResult<void> WinZipAesCipher::crypt(std::span<std::byte> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        if (impl_->keystream_used == kKeystreamSize) {
            if (auto r = impl_->refill(); !r) return r;
        }
        const std::size_t take = std::min(data.size() - done, kKeystreamSize - impl_->keystream_used);
        for (std::size_t i = 0; i < take; ++i) data[done + i] ^= impl_->keystream[impl_->keystream_used + i];
        impl_->keystream_used += take;
        done += take;
    }
    return {};
}

IoResult<void> WinZipAesCipher::authenticate(std::span<const std::byte> encrypted) {
    if (encrypted.empty()) return {};
    if (EVP_MAC_update(impl_->hmac.get(), reinterpret_cast<const unsigned char*>(encrypted.data()), encrypted.size()) != 1)
        return tl::unexpected(crypto_failure("HMAC"));
    return {};
}

IoResult<std::array<std::byte, kWinZipAesMacSize>> WinZipAesCipher::mac() {
    unsigned char full[EVP_MAX_MD_SIZE];
    std::size_t len = 0;
    if (EVP_MAC_final(impl_->hmac.get(), full, &len, sizeof full) != 1 || len < kWinZipAesMacSize)
        return tl::unexpected(crypto_failure("HMAC"));
    std::array<std::byte, kWinZipAesMacSize> out;
    std::memcpy(out.data(), full, kWinZipAesMacSize);
    return out;
}

namespace {

class WinZipAesReader final : public Reader {
public:
    WinZipAesReader(std::unique_ptr<Reader> inner, WinZipAesCipher cipher, std::uint64_t data_size)
        : inner_(std::move(inner)), cipher_(std::move(cipher)), remaining_(data_size) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (buf.empty()) return 0;
        if (remaining_ == 0) {
            if (auto r = check_code(); !r) return tl::unexpected(r.error());
            return 0;
        }
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining_));
        auto n = inner_->read(buf.first(want));
        if (!n) return n;
        if (*n == 0) return tl::unexpected(IoError::unexpected_eof("encrypted data ends early"));
        auto chunk = buf.first(*n);
        if (auto r = cipher_.authenticate(chunk); !r) return tl::unexpected(r.error());
        if (auto r = cipher_.crypt(chunk); !r) return tl::unexpected(r.error());
        remaining_ -= *n;
        return *n;
    }

private:
    IoResult<void> check_code() {
        if (checked_) return {};
        std::array<std::byte, kWinZipAesMacSize> stored;
        if (auto r = inner_->read_exact(stored); !r) return r;
        auto computed = cipher_.mac();
        if (!computed) return tl::unexpected(computed.error());
        if (CRYPTO_memcmp(stored.data(), computed->data(), kWinZipAesMacSize) != 0)
            return tl::unexpected(IoError::invalid_data("authentication code mismatch"));
        checked_ = true;
        return {};
    }

    std::unique_ptr<Reader> inner_;
    WinZipAesCipher cipher_;
    std::uint64_t remaining_;
    bool checked_ = false;
};

}  // namespace

std::unique_ptr<Reader> make_winzip_aes_reader(std::unique_ptr<Reader> inner, WinZipAesCipher cipher,
                                               std::uint64_t data_size) {
    return std::make_unique<WinZipAesReader>(std::move(inner), std::move(cipher), data_size);
}

}  // namespace ravelbox
