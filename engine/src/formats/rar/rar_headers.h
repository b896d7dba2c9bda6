// Our own reader of RAR headers, both generations: the 4.x block chain and the 5.x header chain,
// found behind an executable stub when there is one. It reads one volume file, header by header,
// and never decodes data: the decoders give no host system, no raw attributes and skip folders,
// so everything the listing shows comes from here.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/bytes.h"
#include "common/unique_fd.h"

namespace ravelbox::rar {

// The caps on what a hostile header may ask us to hold.
inline constexpr std::size_t kMaxNameUnits = 1024;
inline constexpr std::size_t kMaxTargetUnits = 4095;
// How far into a file the archive's marker is looked for (a self-extracting stub before it).
inline constexpr std::uint64_t kMaxStubSize = 16ull << 20;

enum class RarGeneration : std::uint8_t { V4, V5 };

struct Rar4Keys;

// Host systems as the 4.x headers number them; 5.x hosts are mapped onto these.
inline constexpr std::uint8_t kHostWin32 = 2;
inline constexpr std::uint8_t kHostUnix = 3;

// Key material of one encrypted item: a file's data, or (5.x) every header after the marker.
struct RarCrypt {
    bool present = false;
    std::uint8_t kdf_log2 = 0;            // 5.x: PBKDF2 iterations are 2^kdf_log2
    std::array<std::uint8_t, 16> salt{};  // 4.x uses the first 8 bytes
    std::array<std::uint8_t, 16> iv{};
    bool has_check = false;  // set only when the stored value's own checksum matched
    std::array<std::uint8_t, 8> check{};
    bool hashes_keyed = false;  // 5.x: stored checksums are converted through the key
};

struct RarFileHeader {
    std::string name;           // UTF-8 when name_is_text, otherwise the stored bytes
    bool name_is_text = false;
    std::string link_target;    // UTF-8; redirection != 0 only
    std::uint32_t redirection = 0;
    std::uint64_t unpacked_size = 0;
    std::uint64_t packed_size = 0;   // of this part (split files have one per volume)
    std::uint64_t data_offset = 0;   // in this volume file
    std::uint64_t mtime_ticks = 0;   // 100 ns since 1601; 0 when none is stored
    std::uint32_t attributes = 0;
    std::uint32_t crc = 0;           // of the whole file (of this part for 4.x split parts)
    bool has_crc = false;
    std::optional<std::array<std::uint8_t, 32>> blake2;  // 5.x: BLAKE2sp of the whole file
    std::uint8_t host = 0;
    std::uint8_t method = 0;         // 4.x: 0x30 stored; 5.x: 0 stored
    std::uint8_t unpack_version = 0;
    std::uint64_t dictionary = 0;    // bytes
    bool directory = false;
    bool solid = false;
    bool split_before = false;
    bool split_after = false;
    bool encrypted = false;
    bool unicode_missing = false;    // 4.x: the name has no Unicode form
    RarCrypt crypt;
};

// End of this volume: more volumes follow when `more_volumes`.
struct RarVolumeEnd {
    bool more_volumes = false;
};

// What a header read gives: a file, the end of the volume, or the layer's failure code.
using RarBlock = std::variant<RarFileHeader, RarVolumeEnd, int>;

struct RarArchiveFlags {
    RarGeneration generation = RarGeneration::V4;
    std::uint64_t marker_offset = 0;
    bool volume = false;
    bool first_volume = false;   // 4.x: flag; 5.x: volume number absent or 0
    bool new_numbering = false;  // volumes named .partN.rar
    bool solid = false;
    bool headers_encrypted = false;
    RarCrypt header_crypt;       // 5.x: the archive's encryption header
};

// Reads the headers of one volume file.
class RarVolumeReader {
public:
    // Opens the file and reads its marker and main header. Gives the layer's failure code.
    static std::variant<RarVolumeReader, int> open(const std::filesystem::path& path);

    const RarArchiveFlags& flags() const { return flags_; }
    // The next file header of this volume, the end of it, or a failure code. Service records
    // (comments, recovery data, streams) are passed over. The end of the file without an end
    // record counts as the end of the last volume.
    RarBlock next();
    // Reads `size` bytes of the volume at `offset` (a 4.x link's target stored as data).
    std::optional<std::string> read_at(std::uint64_t offset, std::size_t size) const;
    int fd() const { return fd_.get(); }
    std::uint64_t file_size() const { return size_; }

    // One 5.x header as stored (decrypted when headers are encrypted).
    struct RawBlock {
        std::vector<std::byte> header;  // the size field and everything it counts, no CRC
        std::size_t size_len = 0;
        std::size_t fields_at = 0;      // where the type-specific fields begin in `header`
        std::uint64_t type = 0, hflags = 0, extra_size = 0, data_size = 0;
        std::uint64_t file_at = 0;      // where the header begins in the file
        std::uint64_t data_at = 0;      // where its data begins in the file
    };
    // The next 5.x header; ERAR_END_ARCHIVE at the end of the file.
    std::variant<RawBlock, int> next_raw_v5();
    std::uint64_t position() const { return pos_; }
    // 5.x archives with encrypted headers: the key, then the main header behind it.
    void set_header_key(const std::array<std::uint8_t, 32>& key);
    int read_encrypted_main();
    // 4.x archives with encrypted headers: each header has a salt of its own.
    void set_v4_password(std::string password);

    RarVolumeReader(RarVolumeReader&&) = default;
    RarVolumeReader& operator=(RarVolumeReader&&) = default;
    ~RarVolumeReader();

private:
    int fetch_v4(std::vector<std::byte>& head, std::uint64_t& header_end);
    RarVolumeReader() = default;
    int read_main();
    // The main archive header's flags and volume number, from the fields after its type.
    int take_v5_archive_flags(ByteCursor& h);
    RarBlock next_v4();
    RarBlock next_v5();

    UniqueFd fd_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    RarArchiveFlags flags_;
    bool ended_ = false;
    std::optional<std::array<std::uint8_t, 32>> header_key_;
    std::optional<std::string> v4_password_;
    std::map<std::array<std::uint8_t, 8>, std::shared_ptr<Rar4Keys>> v4_keys_;
};

// Finds the marker of either generation in the first bytes of a file; its offset and generation.
std::optional<std::pair<std::uint64_t, RarGeneration>> find_rar_marker(std::span<const std::byte> bytes);

// Decodes a 4.x name's Unicode form (stored after the byte name and a zero) into UTF-8.
std::string decode_v4_unicode_name(std::span<const std::byte> ascii, std::span<const std::byte> packed);

}  // namespace ravelbox::rar
