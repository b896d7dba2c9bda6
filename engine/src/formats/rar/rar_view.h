// What the decoders behind the RAR layer read: a volume's bytes as they are, or a decrypted view
// of them, in which encrypted headers stand decrypted, encryption records are gone (header CRCs
// made anew) and encrypted data is decrypted as it is read. Neither decoder knows RAR encryption;
// through a view they read the archive as if it had none.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/unique_fd.h"
#include "formats/rar/rar_crypt.h"

namespace ravelbox::rar {

class VolumeBytes {
public:
    virtual ~VolumeBytes() = default;
    virtual std::uint64_t size() const = 0;
    // Up to out.size() bytes at `offset`; false on a read failure.
    virtual bool read_at(std::uint64_t offset, std::span<std::byte> out, std::size_t& got) = 0;
};

// The file from `offset` on (past a stub).
std::shared_ptr<VolumeBytes> file_bytes(const std::filesystem::path& path, std::uint64_t offset);

// 5.x keys by salt and derivation power, derived once per archive.
class Rar5KeyCache {
public:
    std::shared_ptr<const Rar5Keys> get(const RarCrypt& crypt, std::string_view password);

private:
    // Items of one archive may share a salt yet not a password: the check value is part of the key.
    std::map<std::tuple<std::array<std::uint8_t, 16>, std::uint8_t, std::array<std::uint8_t, 8>>,
             std::shared_ptr<const Rar5Keys>>
        keys_;
};

// The decrypted view of one 5.x volume. No password: encrypted data is left as it is (it is
// never asked for). A layer code on failure (ERAR_BAD_PASSWORD when a check value refuses it).
std::variant<std::shared_ptr<VolumeBytes>, int> rar5_view(const std::filesystem::path& path,
                                                          const std::optional<std::string>& password,
                                                          Rar5KeyCache& keys);

// Whether the first `entries` file entries (folders not counted) of a view decode and match
// their checksums.
using SolidProbe = std::function<bool(const std::shared_ptr<VolumeBytes>& view, std::size_t entries)>;

// The same for one 4.x volume (AES-128; with encrypted headers, each decrypted).
// Encryption pads each file's packed data to whole blocks, and the header counts the padding. A
// decoder that carries read-ahead bytes from one file of a solid stream into the next then reads
// the padding as data; with `probe`, the view of a solid archive gives each encrypted compressed
// file its true packed length, found as the one length after which the next file decodes.
// ERAR_CRYPT_UNSUPPORTED when that search would cost too much.
std::variant<std::shared_ptr<VolumeBytes>, int> rar4_view(const std::filesystem::path& path,
                                                          const std::optional<std::string>& password,
                                                          const SolidProbe& probe = {});

}  // namespace ravelbox::rar
