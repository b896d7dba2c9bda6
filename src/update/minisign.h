// Checking a release against the signing key before it may replace the program. Both come as
// Base64 of the signer's text files: the public key file (a comment line, then Base64 of the
// algorithm, the key id and the 32-byte Ed25519 key) and the signature file (a comment line,
// Base64 of the algorithm, key id and signature, the trusted comment line, Base64 of the global
// signature over the signature and the trusted comment).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace ravelbox::app {

struct MinisignKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
    bool prehashed = false;  // "ED": the file's BLAKE2b-512 is signed; "Ed": the file itself
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // without its "trusted comment: " label
    std::array<std::uint8_t, 64> global_signature{};
};

// Standard Base64 with padding; none for anything else.
tl::expected<std::string, std::string> base64_decode(std::string_view text);

tl::expected<MinisignKey, std::string> parse_minisign_key(std::string_view key_base64);
tl::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view signature_base64);

// Whether the file is the one signed with the key; the reason otherwise. The file is read once,
// in pieces; a legacy signature needs the whole file in memory, so it is refused beyond `limit`.
tl::expected<void, std::string> verify_minisign(const std::filesystem::path& file, std::string_view signature_base64,
                                                std::string_view key_base64, std::uint64_t limit);

}  // namespace ravelbox::app
