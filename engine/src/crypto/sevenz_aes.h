// The 7z cipher: AES-256 in CBC mode with a key made from the password by 2^power rounds of
// SHA-256 over salt, UTF-16LE password and a round counter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ravelbox/password.h"
#include "common/reader.h"
#include "common/writer.h"

namespace ravelbox {

// The coder properties: key-derivation power, salt and initial vector (zero-padded to 16 bytes).
struct SevenzAesParams {
    std::uint32_t power = 0;
    std::vector<std::byte> salt;
    std::array<std::byte, 16> iv{};
};

// Nothing when the property bytes are malformed (sizes that do not fit, salt or IV too long).
std::optional<SevenzAesParams> parse_sevenz_aes_params(std::span<const std::byte> props);

// The highest power we derive a key for: 2^24 rounds already take seconds, and a hostile archive
// must not hold a job for hours.
inline constexpr std::uint32_t kSevenzAesMaxPower = 24;

// A 256-bit key that is wiped when dropped.
class SevenzAesKey {
public:
    SevenzAesKey() = default;
    SevenzAesKey(const SevenzAesKey&) = default;
    SevenzAesKey& operator=(const SevenzAesKey&) = default;
    ~SevenzAesKey();
    std::array<std::byte, 32>& bytes() { return bytes_; }
    const std::array<std::byte, 32>& bytes() const { return bytes_; }

private:
    std::array<std::byte, 32> bytes_{};
};

// Derives the key. Power 0x3F is the format's "no hashing" case: salt and password bytes are
// used as the key directly. Fails (nothing) for a power above kSevenzAesMaxPower or when the
// hash cannot be computed.
std::optional<SevenzAesKey> derive_sevenz_key(const Password& password, const SevenzAesParams& params);

// Decrypts `input` (a whole number of 16-byte blocks; no padding is removed). A trailing partial
// block fails with InvalidData.
std::unique_ptr<Reader> make_sevenz_aes_decoder(std::unique_ptr<Reader> input, const SevenzAesKey& key,
                                                const std::array<std::byte, 16>& iv);

// The coder property bytes of `params` (power, salt and IV sizes, salt, IV).
std::vector<std::byte> sevenz_aes_properties(const SevenzAesParams& params);

// Encrypts what is written into `out`; finishing pads the last block with zeros, which readers
// drop because the size of the plain stream is recorded beside it.
IoResult<std::unique_ptr<StreamEncoder>> make_sevenz_aes_encoder(Writer& out, const SevenzAesKey& key,
                                                                 const std::array<std::byte, 16>& iv);

}  // namespace ravelbox
