#include "crypto/sevenz_aes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "common/bytes.h"

namespace ravelbox {
namespace {

constexpr std::uint32_t kNoHashPower = 0x3F;

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

struct MdCtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

// A byte buffer holding secret material, zeroed when dropped.
class SecretBytes {
public:
    SecretBytes() = default;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;
    ~SecretBytes() {
        if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
    }
    void reserve(std::size_t n) { bytes_.reserve(n); }
    void push(std::byte b) {
        // Grow by hand so no unwiped copy is left behind by a reallocation.
        if (bytes_.size() == bytes_.capacity()) {
            std::vector<std::byte> bigger;
            bigger.reserve(std::max<std::size_t>(64, bytes_.capacity() * 2));
            bigger.assign(bytes_.begin(), bytes_.end());
            if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
            bytes_.swap(bigger);
        }
        bytes_.push_back(b);
    }
    std::span<const std::byte> view() const { return bytes_; }
    std::span<std::byte> view() { return bytes_; }

private:
    std::vector<std::byte> bytes_;
};

// Decodes one UTF-8 sequence at `i`; an invalid one gives U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view s, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto cont = [&](std::size_t k) -> int {
        if (i + k >= s.size()) return -1;
        const auto b = static_cast<unsigned char>(s[i + k]);
        return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
    };
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) len = 2, cp = b0 & 0x1F, min = 0x80;
    else if ((b0 & 0xF0) == 0xE0) len = 3, cp = b0 & 0x0F, min = 0x800;
    else if ((b0 & 0xF8) == 0xF0) len = 4, cp = b0 & 0x07, min = 0x10000;
    for (int k = 1; k < len; ++k) {
        const int c = cont(static_cast<std::size_t>(k));
        if (c < 0) {
            len = 0;
            break;
        }
        cp = cp << 6 | static_cast<char32_t>(c);
    }
    if (len == 0 || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return 0xFFFD;
    }
    i += static_cast<std::size_t>(len);
    return cp;
}

void push_utf16le(SecretBytes& out, char32_t unit) {
    out.push(static_cast<std::byte>(unit & 0xFF));
    out.push(static_cast<std::byte>(unit >> 8 & 0xFF));
}

void password_utf16le(const Password& password, SecretBytes& out) {
    const std::string_view text = password.view();
    out.reserve(text.size() * 2 + 64);
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            push_utf16le(out, 0xD800 + (v >> 10));
            push_utf16le(out, 0xDC00 + (v & 0x3FF));
        } else {
            push_utf16le(out, cp);
        }
    }
}

class AesDecoder final : public Reader {
public:
    AesDecoder(std::unique_ptr<Reader> input, CipherCtx ctx) : input_(std::move(input)), ctx_(std::move(ctx)) {}
    ~AesDecoder() override { OPENSSL_cleanse(out_.data(), out_.size()); }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (buf.empty()) return 0;
        while (out_pos_ == out_len_) {
            if (done_) return 0;
            auto filled = refill();
            if (!filled) return tl::unexpected(filled.error());
        }
        const std::size_t n = std::min(buf.size(), out_len_ - out_pos_);
        std::memcpy(buf.data(), out_.data() + out_pos_, n);
        out_pos_ += n;
        return n;
    }

private:
    IoResult<void> refill() {
        // Keep the partial block from the last read at the front and top up behind it.
        auto n = input_->read_up_to(std::span(in_).subspan(in_len_));
        if (!n) return tl::unexpected(n.error());
        in_len_ += *n;
        if (*n == 0) {
            done_ = true;
            if (in_len_ % 16 != 0)
                return tl::unexpected(IoError::invalid_data("encrypted data is not a whole number of blocks"));
        }
        const std::size_t whole = in_len_ / 16 * 16;
        out_pos_ = 0;
        out_len_ = 0;
        if (whole == 0) return {};
        int produced = 0;
        if (EVP_DecryptUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(out_.data()), &produced,
                              reinterpret_cast<const unsigned char*>(in_.data()), static_cast<int>(whole)) != 1)
            return tl::unexpected(IoError::invalid_data("decryption failed"));
        out_len_ = static_cast<std::size_t>(produced);
        std::memmove(in_.data(), in_.data() + whole, in_len_ - whole);
        in_len_ -= whole;
        return {};
    }

    static constexpr std::size_t kChunk = 64 * 1024;
    std::unique_ptr<Reader> input_;
    CipherCtx ctx_;
    std::array<std::byte, kChunk> in_{};
    std::array<std::byte, kChunk + 16> out_{};
    std::size_t in_len_ = 0;
    std::size_t out_pos_ = 0;
    std::size_t out_len_ = 0;
    bool done_ = false;
};

class AesEncoder final : public StreamEncoder {
public:
    AesEncoder(Writer& out, CipherCtx ctx) : out_(out), ctx_(std::move(ctx)) {}
    ~AesEncoder() override { OPENSSL_cleanse(plain_.data(), plain_.size()); }

    IoResult<void> write(std::span<const std::byte> data) override {
        while (!data.empty()) {
            const std::size_t n = std::min(data.size(), plain_.size() - held_);
            std::memcpy(plain_.data() + held_, data.data(), n);
            held_ += n;
            data = data.subspan(n);
            if (held_ == plain_.size())
                if (auto r = emit(held_); !r) return r;
        }
        return {};
    }
    IoResult<void> finish() override {
        const std::size_t padded = (held_ + 15) / 16 * 16;
        std::fill(plain_.begin() + static_cast<std::ptrdiff_t>(held_),
                  plain_.begin() + static_cast<std::ptrdiff_t>(padded), std::byte{0});
        return emit(padded);
    }

private:
    // Encrypts the first `n` held bytes (whole blocks) and writes them out.
    IoResult<void> emit(std::size_t n) {
        held_ = 0;
        if (n == 0) return {};
        int produced = 0;
        if (EVP_EncryptUpdate(ctx_.get(), reinterpret_cast<unsigned char*>(sealed_.data()), &produced,
                              reinterpret_cast<const unsigned char*>(plain_.data()), static_cast<int>(n)) != 1)
            return tl::unexpected(IoError::message(IoKind::Other, "encryption failed"));
        return out_.write(std::span(sealed_).first(static_cast<std::size_t>(produced)));
    }

    static constexpr std::size_t kChunk = 64 * 1024;
    Writer& out_;
    CipherCtx ctx_;
    std::array<std::byte, kChunk> plain_{};
    std::array<std::byte, kChunk + 16> sealed_{};
    std::size_t held_ = 0;
};

// A reader that fails at once: the decoder could not be set up.
class FailedReader final : public Reader {
public:
    explicit FailedReader(IoError err) : err_(std::move(err)) {}
    IoResult<std::size_t> read(std::span<std::byte>) override { return tl::unexpected(err_); }

private:
    IoError err_;
};

}  // namespace

SevenzAesKey::~SevenzAesKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

std::optional<SevenzAesParams> parse_sevenz_aes_params(std::span<const std::byte> props) {
    SevenzAesParams params;
    ByteCursor cur(props);
    auto first = cur.u8();
    if (!first) return std::nullopt;
    params.power = *first & 0x3F;
    if ((*first & 0xC0) == 0) return params;  // neither salt nor IV
    auto second = cur.u8();
    if (!second) return std::nullopt;
    const std::size_t salt_size = (*first >> 7 & 1) + (*second >> 4);
    const std::size_t iv_size = (*first >> 6 & 1) + (*second & 0x0F);
    if (salt_size > 16 || iv_size > 16) return std::nullopt;
    auto salt = cur.take(salt_size);
    auto iv = cur.take(iv_size);
    if (!salt || !iv) return std::nullopt;
    params.salt.assign(salt->begin(), salt->end());
    std::copy(iv->begin(), iv->end(), params.iv.begin());
    return params;
}

std::optional<SevenzAesKey> derive_sevenz_key(const Password& password, const SevenzAesParams& params) {
    SecretBytes pw;
    password_utf16le(password, pw);
    SevenzAesKey key;
    if (params.power == kNoHashPower) {
        // No hashing: salt then password, cut or zero-padded to the key size.
        std::size_t pos = 0;
        for (std::byte b : params.salt)
            if (pos < key.bytes().size()) key.bytes()[pos++] = b;
        for (std::byte b : pw.view())
            if (pos < key.bytes().size()) key.bytes()[pos++] = b;
        return key;
    }
    if (params.power > kSevenzAesMaxPower) return std::nullopt;
    MdCtx md(EVP_MD_CTX_new());
    if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    const std::uint64_t rounds = std::uint64_t{1} << params.power;
    // Each round hashes salt, password and the round number as 8 little-endian bytes; the
    // round buffer is built once and only its counter changes.
    SecretBytes round;
    for (std::byte b : params.salt) round.push(b);
    for (std::byte b : pw.view()) round.push(b);
    for (int i = 0; i < 8; ++i) round.push(std::byte{0});
    const std::span<std::byte> view = round.view();
    std::byte* counter = view.data() + view.size() - 8;
    for (std::uint64_t i = 0; i < rounds; ++i) {
        store_le64(counter, i);
        if (EVP_DigestUpdate(md.get(), view.data(), view.size()) != 1) return std::nullopt;
    }
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(md.get(), reinterpret_cast<unsigned char*>(key.bytes().data()), &len) != 1 || len != 32)
        return std::nullopt;
    return key;
}

std::unique_ptr<Reader> make_sevenz_aes_decoder(std::unique_ptr<Reader> input, const SevenzAesKey& key,
                                                const std::array<std::byte, 16>& iv) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.bytes().data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return std::make_unique<FailedReader>(IoError::message(IoKind::Other, "cannot set up AES decryption"));
    return std::make_unique<AesDecoder>(std::move(input), std::move(ctx));
}

std::vector<std::byte> sevenz_aes_properties(const SevenzAesParams& params) {
    const std::size_t salt = std::min<std::size_t>(params.salt.size(), 16);
    const std::size_t iv = params.iv.size();
    std::vector<std::byte> props(2 + salt + iv);
    std::uint8_t first = static_cast<std::uint8_t>(params.power & 0x3F);
    if (salt > 0) first |= 0x80;
    first |= 0x40;  // the IV is always written
    props[0] = static_cast<std::byte>(first);
    const std::size_t salt_rest = salt > 0 ? salt - 1 : 0;
    props[1] = static_cast<std::byte>(salt_rest << 4 | (iv - 1));
    std::copy_n(params.salt.begin(), salt, props.begin() + 2);
    std::copy(params.iv.begin(), params.iv.end(), props.begin() + 2 + static_cast<std::ptrdiff_t>(salt));
    return props;
}

IoResult<std::unique_ptr<StreamEncoder>> make_sevenz_aes_encoder(Writer& out, const SevenzAesKey& key,
                                                                 const std::array<std::byte, 16>& iv) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.bytes().data()),
                           reinterpret_cast<const unsigned char*>(iv.data())) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        return tl::unexpected(IoError::message(IoKind::Other, "cannot set up AES encryption"));
    return std::unique_ptr<StreamEncoder>(std::make_unique<AesEncoder>(out, std::move(ctx)));
}

}  // namespace ravelbox
