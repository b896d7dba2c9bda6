// The packed bytes of an entry joined from its parts in several volume files and decrypted, read
// in small and large pieces: the parts of an encrypted entry, of every generation, as one cipher
// stream split anywhere. The AES ciphertext is made here with OpenSSL, independently of
// the reader.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "formats/rar/rar_parts.h"
#include "support/test_support.h"

namespace ravelbox::test {
namespace {

namespace fs = std::filesystem;
using rar::RarPart;
using rar::RarPartKey;

std::string aes_cbc(const std::string& plain, const RarPartKey& k) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    const EVP_CIPHER* cipher = k.key_size == 16 ? EVP_aes_128_cbc() : EVP_aes_256_cbc();
    EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, k.key.data(), k.iv.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    std::string out(plain.size(), '\0');
    int n = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size())),
              1);
    EXPECT_EQ(static_cast<std::size_t>(n), plain.size());
    return out;
}

RarPartKey key_of(std::size_t size, unsigned char seed) {
    RarPartKey k;
    k.key_size = size;
    for (std::size_t i = 0; i < k.key.size(); ++i) k.key[i] = static_cast<std::uint8_t>(seed + i * 7);
    for (std::size_t i = 0; i < k.iv.size(); ++i) k.iv[i] = static_cast<std::uint8_t>(seed ^ (i * 13));
    return k;
}

std::string pattern(std::size_t n, char seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 + (i >> 7));
    return s;
}

// Reads the whole stream in pieces of `piece` bytes.
IoResult<std::string> read_all(rar::RarPartsReader& r, std::size_t piece) {
    std::string out;
    std::vector<std::byte> buf(piece);
    for (;;) {
        auto got = r.read(buf);
        if (!got) return tl::unexpected(got.error());
        if (*got == 0) return out;
        out.append(reinterpret_cast<const char*>(buf.data()), *got);
    }
}

TEST(RarParts, JoinsPlainParts) {
    struct Part {
        std::size_t plain;              // bytes of the entry in this part (encrypted: whole blocks)
        std::optional<std::size_t> key; // key size when encrypted
    };
    struct Case {
        const char* name;
        std::vector<Part> parts;
    };
    const Case cases[] = {
        {"plain parts", {{1000, {}}, {1, {}}, {70000, {}}}},
        // Not written by any writer; a part with a key of its own after a plain one.
        {"plain and encrypted parts mixed", {{100, {}}, {64, {32}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::vector<fs::path> volumes;
        std::vector<RarPart> parts;
        std::vector<std::optional<RarPartKey>> keys;
        std::string expected;
        for (std::size_t i = 0; i < c.parts.size(); ++i) {
            const Part& p = c.parts[i];
            const std::string plain = pattern(p.plain, static_cast<char>('a' + i));
            expected += plain;
            std::string stored = plain;
            keys.emplace_back();
            if (p.key) {
                keys.back() = key_of(*p.key, static_cast<unsigned char>(17 * (i + 1)));
                stored = aes_cbc(plain, *keys.back());
            }
            // Each part behind a few bytes of header, in a volume file of its own.
            const std::string header = "HDR" + std::to_string(i);
            volumes.push_back(dir / ("vol" + std::to_string(i)));
            write_file(volumes.back(), header + stored + "END");
            RarPart part;
            part.volume = static_cast<std::uint32_t>(i);
            part.offset = header.size();
            part.size = stored.size();
            part.encrypted = p.key.has_value();
            parts.push_back(part);
        }
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            rar::RarPartsReader reader(volumes, parts, keys);
            auto got = read_all(reader, piece);
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_TRUE(*got == expected) << "piece " << piece << ": " << got->size() << " bytes, wanted " << expected.size();
        }
    }
}

// Every generation encrypts an entry's data as one stream (AES-256 or AES-128 from the first
// part's key and IV, or the 1.5 and 2.0 ciphers from the password) and splits it into parts
// anywhere, inside a block as well; every part's header repeats the key. Only what is short of a
// block at the very end is padding. (The old ciphers' ciphertext is made with the same ciphers, whose own correctness the
// archives made by the original archivers show; here it is the reader's joining that is judged.)
TEST(RarParts, EncryptedEntriesAreOneCipherStreamSplitAnywhere) {
    enum class Cipher { Aes256, Aes128, Rar15, Rar20 };
    for (const Cipher cipher : {Cipher::Aes256, Cipher::Aes128, Cipher::Rar15, Cipher::Rar20}) {
        SCOPED_TRACE(static_cast<int>(cipher));
        const std::string plain = pattern(140000, 'k');
        std::string stored = plain;
        RarPartKey key = key_of(cipher == Cipher::Aes256 ? 32 : 16, 91);
        if (cipher == Cipher::Aes256 || cipher == Cipher::Aes128) {
            stored = aes_cbc(plain.substr(0, plain.size() / 16 * 16), key);
        } else if (cipher == Cipher::Rar20) {
            key.old.emplace<rar::Rar20Cipher>("password");
            stored.resize(plain.size() / 16 * 16);
            rar::Rar20Cipher("password").encrypt(std::as_writable_bytes(std::span(stored.data(), stored.size())));
        } else {
            key.old.emplace<rar::Rar15Cipher>("password");
            // A keystream XOR: its own inverse.
            rar::Rar15Cipher("password").decrypt(std::as_writable_bytes(std::span(stored.data(), stored.size())));
        }
        const std::string expected = plain.substr(0, stored.size());
        stored += std::string(5, 'x');  // past the last whole block: padding, never data
        if (cipher == Cipher::Rar15) stored.resize(stored.size() - 5);
        // Parts cut inside blocks, one a single byte, one longer than the reader's chunk.
        const std::vector<std::size_t> cuts{8110, 1, 17, 70001};
        TempDir dir;
        std::vector<fs::path> volumes;
        std::vector<RarPart> parts;
        std::vector<std::optional<RarPartKey>> keys;
        std::size_t at = 0;
        for (std::size_t i = 0; at < stored.size(); ++i) {
            const std::size_t n = i < cuts.size() ? std::min(cuts[i], stored.size() - at) : stored.size() - at;
            volumes.push_back(dir / ("vol" + std::to_string(i)));
            write_file(volumes.back(), "HDR" + stored.substr(at, n) + "END");
            RarPart part;
            part.volume = static_cast<std::uint32_t>(i);
            part.offset = 3;
            part.size = n;
            part.encrypted = true;
            parts.push_back(part);
            keys.emplace_back(key);
            at += n;
        }
        ASSERT_GT(parts.size(), 4u);
        for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
            rar::RarPartsReader reader(volumes, parts, keys);
            auto got = read_all(reader, piece);
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_TRUE(*got == expected) << "piece " << piece << ": " << got->size() << " bytes, wanted " << expected.size();
        }
    }
}

TEST(RarParts, VolumeShorterThanItsPartEndsEarly) {
    TempDir dir;
    write_file(dir / "vol0", std::string(100, 'a'));
    RarPart part;
    part.offset = 10;
    part.size = 200;
    rar::RarPartsReader reader({dir / "vol0"}, {part}, {std::nullopt});
    auto got = read_all(reader, 64);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), IoKind::UnexpectedEof);
}

}  // namespace
}  // namespace ravelbox::test
