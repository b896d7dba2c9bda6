/*
 * Decrypts and encrypts ZIP entry data with a keystream drawn from three running keys. The
 * password sets the keys first, then the 12-byte header passes through them, then the data, in
 * order and without gaps, since the next keystream byte depends on the plain bytes before it. The
 * reader holds its own copy of the keys and decrypts in place what its source delivers.
 */
#include "crypto/zip_crypto.h"

#include <algorithm>

#include <zlib.h>

namespace ravelbox {
namespace {

// One step of the CRC-32 register, as the key schedule defines it (zlib's table drives it).
std::uint32_t crc_step(std::uint32_t crc, std::uint8_t byte) {
    static const z_crc_t* table = get_crc_table();
    return table[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

class ZipCryptoReader final : public Reader {
public:
    ZipCryptoReader(std::unique_ptr<Reader> inner, ZipCryptoKeys keys) : inner_(std::move(inner)), keys_(keys) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        auto n = inner_->read(buf);
        // Just the bytes delivered are decrypted; a failed read leaves the keys where they were.
        if (n) keys_.decrypt(buf.first(*n));
        return n;
    }

private:
    std::unique_ptr<Reader> inner_;
    ZipCryptoKeys keys_;
};

}  // namespace

ZipCryptoKeys::ZipCryptoKeys(std::string_view password) {
    for (char c : password) update(static_cast<std::uint8_t>(c));
}

std::uint8_t ZipCryptoKeys::stream_byte() const {
    // With 16 bits kept, the product below is at most 65535 * 65534, which still fits in 32 bits.
    const std::uint32_t t = (k2_ | 2) & 0xFFFF;
    return static_cast<std::uint8_t>((t * (t ^ 1)) >> 8);
}

void ZipCryptoKeys::update(std::uint8_t plain) {
    k0_ = crc_step(k0_, plain);
    // Unsigned arithmetic wraps modulo 2^32, as the key schedule requires.
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = crc_step(k2_, static_cast<std::uint8_t>(k1_ >> 24));
}

void ZipCryptoKeys::decrypt(std::span<std::byte> data) {
    for (auto& b : data) {
        const auto plain = static_cast<std::uint8_t>(std::to_integer<std::uint8_t>(b) ^ stream_byte());
        update(plain);
        b = static_cast<std::byte>(plain);
    }
}

void ZipCryptoKeys::encrypt(std::span<std::byte> data) {
    for (auto& b : data) {
        const auto plain = std::to_integer<std::uint8_t>(b);
        const auto cipher = static_cast<std::uint8_t>(plain ^ stream_byte());
        // The keys take the plain byte, not the encrypted one, so that they stay in step with
        // decrypt.
        update(plain);
        b = static_cast<std::byte>(cipher);
    }
}

bool zip_crypto_header_matches(ZipCryptoKeys& keys, std::span<std::byte, kZipCryptoHeaderSize> header,
                               std::span<const std::uint8_t> accepted_checks) {
    // This also moves the keys past the header, leaving them ready for the first data byte; a
    // second call with the same keys would not give the same answer.
    keys.decrypt(header);
    const auto last = std::to_integer<std::uint8_t>(header[kZipCryptoHeaderSize - 1]);
    return std::find(accepted_checks.begin(), accepted_checks.end(), last) != accepted_checks.end();
}

std::unique_ptr<Reader> make_zip_crypto_reader(std::unique_ptr<Reader> inner, ZipCryptoKeys keys) {
    return std::make_unique<ZipCryptoReader>(std::move(inner), keys);
}

}  // namespace ravelbox
