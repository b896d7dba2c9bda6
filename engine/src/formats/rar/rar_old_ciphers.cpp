#include "formats/rar/rar_old_ciphers.h"

#include <openssl/crypto.h>

#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include "common/bytes.h"

namespace ravelbox::rar {

namespace {

// The reflected CRC-32 table (polynomial 0xEDB88320): both ciphers draw their key steps from it.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320U : c >> 1;
        table[i] = c;
    }
    return table;
}();

std::uint16_t rotate_right16(std::uint16_t v) { return static_cast<std::uint16_t>((v >> 1) | (v << 15)); }

// The substitution table the 2.0 cipher starts from, before the password shuffles it.
constexpr std::array<std::uint8_t, 256> kInitialTable{
    215, 19,  149, 35,  73,  197, 192, 205, 249, 28,  16,  119, 48,  221, 2,   42,  232, 1,   177, 233, 14,  88,
    219, 25,  223, 195, 244, 90,  87,  239, 153, 137, 255, 199, 147, 70,  92,  66,  246, 13,  216, 40,  62,  29,
    217, 230, 86,  6,   71,  24,  171, 196, 101, 113, 218, 123, 93,  91,  163, 178, 202, 67,  44,  235, 107, 250,
    75,  234, 49,  167, 125, 211, 83,  114, 157, 144, 32,  193, 143, 36,  158, 124, 247, 187, 89,  214, 141, 47,
    121, 228, 61,  130, 213, 194, 174, 251, 97,  110, 54,  229, 115, 57,  152, 94,  105, 243, 212, 55,  209, 245,
    63,  11,  164, 200, 31,  156, 81,  176, 227, 21,  76,  99,  139, 188, 127, 17,  248, 51,  207, 120, 189, 210,
    8,   226, 41,  72,  183, 203, 135, 165, 166, 60,  98,  7,   122, 38,  155, 170, 69,  172, 252, 238, 39,  134,
    59,  128, 236, 27,  240, 80,  131, 3,   85,  206, 145, 79,  154, 142, 159, 220, 201, 133, 74,  64,  20,  129,
    224, 185, 138, 103, 173, 182, 43,  34,  254, 82,  198, 151, 231, 180, 58,  10,  118, 26,  102, 12,  50,  132,
    22,  191, 136, 111, 162, 179, 45,  4,   148, 108, 161, 56,  78,  126, 242, 222, 15,  175, 146, 23,  33,  241,
    181, 190, 77,  225, 0,   46,  169, 186, 68,  95,  237, 65,  53,  208, 253, 168, 9,   18,  100, 52,  116, 184,
    160, 96,  109, 37,  30,  106, 140, 104, 150, 5,   204, 117, 112, 84};

constexpr std::array<std::uint32_t, 4> kInitialKeys{0xD3A3B879, 0x3F6D12F7, 0x7515A235, 0xA4E7F123};

}  // namespace

RarOldCipher old_cipher_for(unsigned unpack_version) {
    if (unpack_version < 15) return RarOldCipher::None;
    if (unpack_version < 20) return RarOldCipher::Rar15;
    if (unpack_version < 29) return RarOldCipher::Rar20;
    return RarOldCipher::Aes;
}

Rar15Cipher::Rar15Cipher(std::string_view password) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : password) crc = (crc >> 8) ^ kCrcTable[(crc ^ static_cast<std::uint8_t>(c)) & 0xFF];
    key_[0] = static_cast<std::uint16_t>(crc);
    key_[1] = static_cast<std::uint16_t>(crc >> 16);
    for (const char c : password) {
        const auto b = static_cast<std::uint8_t>(c);
        key_[2] = static_cast<std::uint16_t>(key_[2] ^ b ^ kCrcTable[b]);
        key_[3] = static_cast<std::uint16_t>(key_[3] + b + (kCrcTable[b] >> 16));
    }
    OPENSSL_cleanse(&crc, sizeof crc);
}

Rar15Cipher::~Rar15Cipher() { OPENSSL_cleanse(key_.data(), sizeof key_); }

void Rar15Cipher::decrypt(std::span<std::byte> data) {
    for (std::byte& b : data) {
        key_[0] = static_cast<std::uint16_t>(key_[0] + 0x1234);
        const std::uint32_t step = kCrcTable[(key_[0] & 0x1FE) >> 1];
        key_[1] = static_cast<std::uint16_t>(key_[1] ^ step);
        key_[2] = static_cast<std::uint16_t>(key_[2] - (step >> 16));
        key_[0] = static_cast<std::uint16_t>(key_[0] ^ key_[2]);
        key_[3] = rotate_right16(static_cast<std::uint16_t>(rotate_right16(key_[3]) ^ key_[1]));
        key_[0] = static_cast<std::uint16_t>(key_[0] ^ key_[3]);
        b ^= static_cast<std::byte>(key_[0] >> 8);
    }
}

Rar20Cipher::Rar20Cipher(std::string_view password) : key_(kInitialKeys), table_(kInitialTable) {
    const auto byte_at = [&](std::size_t i) { return i < password.size() ? static_cast<std::uint8_t>(password[i]) : 0U; };
    for (unsigned j = 0; j < 256; ++j) {
        for (std::size_t i = 0; i < password.size(); i += 2) {
            unsigned from = kCrcTable[(byte_at(i) - j) & 0xFF] & 0xFF;
            const unsigned to = kCrcTable[(byte_at(i + 1) + j) & 0xFF] & 0xFF;
            for (std::size_t k = 1; from != to; from = (from + 1) & 0xFF, ++k)
                std::swap(table_[from], table_[(from + i + k) & 0xFF]);
        }
    }
    // The password itself, zero-padded to whole blocks, run through the cipher to mix the keys.
    std::vector<std::byte> padded((password.size() + kBlock - 1) / kBlock * kBlock);
    if (!password.empty()) std::memcpy(padded.data(), password.data(), password.size());
    encrypt(padded);
    if (!padded.empty()) OPENSSL_cleanse(padded.data(), padded.size());
}

Rar20Cipher::~Rar20Cipher() {
    OPENSSL_cleanse(key_.data(), sizeof key_);
    OPENSSL_cleanse(table_.data(), sizeof table_);
}

std::uint32_t Rar20Cipher::substitute(std::uint32_t v) const {
    return table_[v & 0xFF] | std::uint32_t{table_[(v >> 8) & 0xFF]} << 8 |
           std::uint32_t{table_[(v >> 16) & 0xFF]} << 16 | std::uint32_t{table_[v >> 24]} << 24;
}

void Rar20Cipher::next_keys(std::span<const std::byte, kBlock> cipher_block) {
    for (std::size_t i = 0; i < kBlock; i += 4)
        for (std::size_t k = 0; k < 4; ++k) key_[k] ^= kCrcTable[std::to_integer<std::uint8_t>(cipher_block[i + k])];
}

void Rar20Cipher::crypt_block(std::span<std::byte, kBlock> block, bool decrypting) {
    std::array<std::byte, kBlock> cipher_block{};
    if (decrypting) std::memcpy(cipher_block.data(), block.data(), kBlock);
    std::uint32_t a = load_le32(block.data()) ^ key_[0];
    std::uint32_t b = load_le32(block.data() + 4) ^ key_[1];
    std::uint32_t c = load_le32(block.data() + 8) ^ key_[2];
    std::uint32_t d = load_le32(block.data() + 12) ^ key_[3];
    for (int round = 0; round < 32; ++round) {
        const std::uint32_t k = key_[(decrypting ? 31 - round : round) & 3];
        const std::uint32_t ta = a ^ substitute((c + std::rotl(d, 11)) ^ k);
        const std::uint32_t tb = b ^ substitute((d ^ std::rotl(c, 17)) + k);
        a = c;
        b = d;
        c = ta;
        d = tb;
    }
    store_le32(block.data(), c ^ key_[0]);
    store_le32(block.data() + 4, d ^ key_[1]);
    store_le32(block.data() + 8, a ^ key_[2]);
    store_le32(block.data() + 12, b ^ key_[3]);
    // The keys move on with the ciphertext: the input when decrypting, the output otherwise.
    next_keys(decrypting ? std::span<const std::byte, kBlock>(cipher_block) : std::span<const std::byte, kBlock>(block));
    OPENSSL_cleanse(cipher_block.data(), cipher_block.size());
}

void Rar20Cipher::decrypt(std::span<std::byte> data) {
    for (std::size_t at = 0; at + kBlock <= data.size(); at += kBlock) crypt_block(data.subspan(at).first<kBlock>(), true);
}

void Rar20Cipher::encrypt(std::span<std::byte> data) {
    for (std::size_t at = 0; at + kBlock <= data.size(); at += kBlock) crypt_block(data.subspan(at).first<kBlock>(), false);
}

}  // namespace ravelbox::rar
