// The packed bytes of an entry joined from its parts in several volume files, each encrypted part
// decrypted with its own key and IV (the cipher starting afresh in every part), read in small and
// large pieces. The ciphertext is made here with OpenSSL, independently of the reader.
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

TEST(RarParts, JoinsAndDecryptsEachPartOnItsOwn) {
    struct Part {
        std::size_t plain;              // bytes of the entry in this part (encrypted: whole blocks)
        std::optional<std::size_t> key; // key size when encrypted
        std::size_t tail = 0;           // bytes after the whole blocks, which cannot be decrypted
    };
    struct Case {
        const char* name;
        std::vector<Part> parts;
    };
    const Case cases[] = {
        {"plain parts", {{1000, {}}, {1, {}}, {70000, {}}}},
        {"4.x keys, one per part", {{70000, {16}}, {4096, {16}}, {32, {16}}}},
        {"5.x keys, one per part", {{160, {32}}, {131072, {32}}}},
        {"a part with bytes past its last block", {{48, {16}, 5}, {64, {16}}}},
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
                stored = aes_cbc(plain, *keys.back()) + std::string(p.tail, 'x');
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

// The 1.5 and 2.0 ciphers restart from the password in every part, and their state runs on
// across the reader's chunks within a part: parts longer than a chunk, read in odd pieces. (Their
// ciphertext is made with the same ciphers, whose own correctness the archives made by the
// original archivers show; here it is the reader's handling of them that is judged.)
TEST(RarParts, OldCiphersRunOnWithinAPartAndRestartInEach) {
    struct Part {
        std::size_t plain;
        bool rar20;            // else the 1.5 cipher
        std::size_t tail = 0;  // 2.0: bytes after the whole blocks, which cannot be decrypted
    };
    const std::vector<Part> layout{{70001, false}, {33, false}, {70000, true}, {48, true, 5}, {1, false}};
    TempDir dir;
    std::vector<fs::path> volumes;
    std::vector<RarPart> parts;
    std::vector<std::optional<RarPartKey>> keys;
    std::string expected;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        const Part& p = layout[i];
        const std::string plain = pattern(p.plain, static_cast<char>('k' + i));
        expected += plain;
        std::string stored = plain;
        auto bytes = std::as_writable_bytes(std::span(stored.data(), stored.size()));
        RarPartKey& key = keys.emplace_back().emplace();
        if (p.rar20) {
            key.old.emplace<rar::Rar20Cipher>("password");
            rar::Rar20Cipher("password").encrypt(bytes);
            stored += std::string(p.tail, 'x');
        } else {
            key.old.emplace<rar::Rar15Cipher>("password");
            rar::Rar15Cipher("password").decrypt(bytes);  // a keystream XOR: its own inverse
        }
        volumes.push_back(dir / ("vol" + std::to_string(i)));
        write_file(volumes.back(), "HDR" + stored + "END");
        RarPart part;
        part.volume = static_cast<std::uint32_t>(i);
        part.offset = 3;
        part.size = stored.size();
        part.encrypted = true;
        parts.push_back(part);
    }
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{1} << 20}) {
        rar::RarPartsReader reader(volumes, parts, keys);
        auto got = read_all(reader, piece);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_TRUE(*got == expected) << "piece " << piece << ": " << got->size() << " bytes, wanted " << expected.size();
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
