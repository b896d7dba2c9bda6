#include "update/minisign.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace ravelbox::app {

namespace {

using Failure = tl::unexpected<std::string>;

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string_view trim_line(std::string_view s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* sig, const std::uint8_t* msg,
                    std::size_t len) {
    std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), sig, 64, msg, len) == 1;
}

struct FdClose {
    int fd = -1;
    ~FdClose() {
        if (fd >= 0) ::close(fd);
    }
};

// Reads the file in pieces into `take`; the failure's text otherwise.
template <typename Take>
tl::expected<void, std::string> read_pieces(const std::filesystem::path& file, Take take) {
    FdClose f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) return Failure("cannot read the download: " + std::string(std::strerror(errno)));
    std::vector<std::uint8_t> buf(1 << 16);
    for (;;) {
        const ssize_t n = ::read(f.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure("cannot read the download: " + std::string(std::strerror(errno)));
        }
        if (n == 0) return {};
        if (auto ok = take(buf.data(), static_cast<std::size_t>(n)); !ok) return ok;
    }
}

}  // namespace

tl::expected<std::string, std::string> base64_decode(std::string_view text) {
    text = trim_line(text);
    if (text.empty() || text.size() % 4 != 0) return Failure("not Base64");
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return Failure("not Base64");
            v[k] = base64_value(c);
            if (v[k] < 0) return Failure("not Base64");
        }
        const std::uint32_t n = (static_cast<std::uint32_t>(v[0]) << 18) | (static_cast<std::uint32_t>(v[1]) << 12) |
                                (static_cast<std::uint32_t>(v[2]) << 6) | static_cast<std::uint32_t>(v[3]);
        out.push_back(static_cast<char>((n >> 16) & 0xFF));
        if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
        if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
    }
    return out;
}

tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view key_base64) {
    auto text = base64_decode(key_base64);
    if (!text) return Failure("the update key is not Base64");
    const auto lines = lines_of(*text);
    if (lines.size() < 2 || !trim_line(lines[0]).starts_with("untrusted comment:")) return Failure("the update key is malformed");
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return Failure("the update key is malformed");
    MinisignKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.public_key.data(), raw->data() + 10, 32);
    return key;
}

tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view signature_base64) {
    auto text = base64_decode(signature_base64);
    if (!text) return Failure("the signature is not Base64");
    const auto lines = lines_of(*text);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || !trim_line(lines[0]).starts_with("untrusted comment:")) return Failure("the signature is malformed");
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 74) return Failure("the signature is malformed");
    MinisignSignature sig;
    if (raw->compare(0, 2, "ED") == 0) {
        sig.prehashed = true;
    } else if (raw->compare(0, 2, "Ed") != 0) {
        return Failure("the signature's algorithm is not supported");
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    std::string_view trusted = lines[2];
    if (!trusted.empty() && trusted.back() == '\r') trusted.remove_suffix(1);
    if (!trusted.starts_with(kTrusted)) return Failure("the signature has no trusted comment");
    sig.trusted_comment = std::string(trusted.substr(kTrusted.size()));
    auto global = base64_decode(lines[3]);
    if (!global || global->size() != 64) return Failure("the signature is malformed");
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

tl::expected<void, std::string> verify_minisign(const std::filesystem::path& file, std::string_view signature_base64,
                                                std::string_view key_base64, std::uint64_t limit) {
    auto key = parse_minisign_key(key_base64);
    if (!key) return Failure(key.error());
    auto sig = parse_minisign_signature(signature_base64);
    if (!sig) return Failure(sig.error());
    if (sig->key_id != key->key_id) return Failure("the signature was made with another key");

    std::vector<std::uint8_t> message;
    if (sig->prehashed) {
        std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
        if (!md || EVP_DigestInit_ex(md.get(), EVP_blake2b512(), nullptr) != 1) return Failure("hashing is unavailable");
        auto read = read_pieces(file, [&](const std::uint8_t* p, std::size_t n) -> tl::expected<void, std::string> {
            if (EVP_DigestUpdate(md.get(), p, n) != 1) return Failure("hashing failed");
            return {};
        });
        if (!read) return read;
        message.resize(64);
        unsigned int len = 0;
        if (EVP_DigestFinal_ex(md.get(), message.data(), &len) != 1 || len != 64) return Failure("hashing failed");
    } else {
        auto read = read_pieces(file, [&](const std::uint8_t* p, std::size_t n) -> tl::expected<void, std::string> {
            if (message.size() + n > limit) return Failure("the download is too large");
            message.insert(message.end(), p, p + n);
            return {};
        });
        if (!read) return read;
    }
    if (!ed25519_verify(key->public_key, sig->signature.data(), message.data(), message.size())) {
        return Failure("the signature does not match the download");
    }
    std::vector<std::uint8_t> global(sig->signature.begin(), sig->signature.end());
    global.insert(global.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
    if (!ed25519_verify(key->public_key, sig->global_signature.data(), global.data(), global.size())) {
        return Failure("the signature's trusted comment was altered");
    }
    return {};
}

}  // namespace ravelbox::app
