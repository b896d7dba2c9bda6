// The packed bytes of one RAR entry, read from where its parts lie in the volumes of a set and
// decrypted as they are read, so that a decoder sees one plain stream. Volumes are opened by the
// paths recorded while the headers were read; nothing is asked of the caller again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "common/reader.h"
#include "common/unique_fd.h"
#include "formats/rar/rar_headers.h"
#include "formats/rar/rar_old_ciphers.h"

namespace ravelbox::rar {

// Where one part of an entry's packed data lies, as its header in that volume says.
struct RarPart {
    std::uint32_t volume = 0;  // index into the set's volume paths
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    bool encrypted = false;
    RarCrypt crypt;  // this part's own record (salt, IV)
};

// The key of one encrypted part. Every generation encrypts an entry's packed data as one stream
// and splits it into parts anywhere, even inside a block, padding only the stream's end: the
// first part's key and IV (or the old ciphers' password state) run on through every part, whose
// own records only repeat them.
struct RarPartKey {
    std::array<std::uint8_t, 32> key{};
    std::size_t key_size = 0;  // AES: 16 (4.x) or 32 (5.x)
    std::array<std::uint8_t, 16> iv{};
    std::variant<std::monostate, Rar15Cipher, Rar20Cipher> old;  // set for a 1.5 or 2.0 entry, else AES
    ~RarPartKey();
};

class RarPartsReader final : public Reader {
public:
    // `keys` has one element per part, set for each encrypted one.
    RarPartsReader(std::vector<std::filesystem::path> volumes, std::vector<RarPart> parts,
                   std::vector<std::optional<RarPartKey>> keys);
    ~RarPartsReader() override;

    IoResult<std::size_t> read(std::span<std::byte> buf) override;

private:
    IoResult<void> enter(std::size_t part);
    IoResult<std::size_t> read_encrypted(std::span<std::byte> buf);
    // The bytes as stored: of the current part, or of every part in turn when the entry is one
    // cipher stream. 0 at the end.
    IoResult<std::size_t> read_stored(std::span<std::byte> buf);

    std::vector<std::filesystem::path> volumes_;
    std::vector<RarPart> parts_;
    std::vector<std::optional<RarPartKey>> keys_;
    bool one_stream_ = false;  // the first part is encrypted: the parts' ciphertext is one stream
    std::size_t part_ = 0;
    bool entered_ = false;
    UniqueFd fd_;
    std::optional<std::uint32_t> fd_volume_;
    std::uint64_t done_ = 0;   // bytes of the current part taken from the file
    std::array<std::uint8_t, 16> iv_{};
    std::variant<std::monostate, Rar15Cipher, Rar20Cipher> old_;  // the current part's old cipher
    std::vector<std::byte> cipher_, plain_;
    std::size_t plain_at_ = 0;
    std::size_t carried_ = 0;  // ciphertext at the start of cipher_ short of a whole block
};

}  // namespace ravelbox::rar
