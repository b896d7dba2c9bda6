// Our ZIP reader: the end records and the central directory, parsed once and shared read-only by
// any number of readers, each reading entry data through a byte source of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/method_table.h"  // zip_method:: numbers
#include "crypto/winzip_aes.h"
#include "ravelbox/error.h"
#include "ravelbox/password.h"
#include "ravelbox/progress.h"
#include "ravelbox/rare.h"
#include "common/source.h"

namespace ravelbox {

// The 0x9901 extra field of a WinZip AES entry.
struct ZipAesInfo {
    std::uint16_t vendor_version = 0;  // 1: CRC stored too (AE-1); 2: CRC left 0 (AE-2)
    AesStrength strength = AesStrength::Aes256;
    std::uint16_t method = 0;          // the compression method under the encryption
};

// Why an encrypted entry cannot be decrypted here.
enum class ZipEncryptionProblem : std::uint8_t {
    None,              // it can be, or it is not encrypted
    Strong,            // "strong encryption"
    AesStrength,       // an AES record of a strength we do not know (its code kept beside)
    AesWithoutRecord,  // the AES method with no AES record
};

// One record of the central directory, ZIP64 values applied, offsets already corrected for any
// data in front of the archive. Kept for every entry while an archive is open: held small.
struct ZipEntryRecord {
    std::string name;  // the bytes as stored
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    // Where the next local header (or the central directory) begins: this entry's bytes must end
    // there, so entries cannot be made to overlap one another.
    std::uint64_t data_limit = 0;
    std::uint32_t crc32 = 0;
    std::uint32_t external_attributes = 0;
    std::uint16_t version_made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::optional<std::uint32_t> extended_mtime;  // 0x5455, seconds since 1970
    std::optional<ZipAesInfo> aes;
    ZipEncryptionProblem encryption_problem = ZipEncryptionProblem::None;
    std::uint8_t unknown_aes_strength = 0;  // the code, for ZipEncryptionProblem::AesStrength
    // The name again as UTF-8, from the Unicode Path field (0x7075): taken only from version 1
    // of the field whose CRC-32 matches the stored name, so a name renamed by a tool that did
    // not know the field is not overridden by a stale one.
    Rare<std::string> unicode_name;

    bool encrypted() const { return (flags & 0x0001) != 0; }
    // Why this encrypted entry cannot be decrypted here ("strong encryption", an AES record of
    // unknown strength...); empty when it can, or when it is not encrypted.
    std::string unsupported_encryption() const;
    bool has_data_descriptor() const { return (flags & 0x0008) != 0; }
    bool utf8_names() const { return (flags & 0x0800) != 0; }
    std::uint8_t host_system() const { return static_cast<std::uint8_t>(version_made_by >> 8); }
    // The method that produced the data under any encryption.
    std::uint16_t effective_method() const { return aes ? aes->method : method; }
};

struct ZipDirectory {
    std::vector<ZipEntryRecord> entries;
    std::uint64_t central_directory_start = 0;
};

class ZipReader {
public:
    // Reads the end records and the whole central directory from `source`, which the reader keeps.
    static tl::expected<ZipReader, ZipFailure> open(std::unique_ptr<ByteSource> source);

    // Another reader over the same directory, reading through its own `source`.
    ZipReader share(std::unique_ptr<ByteSource> source) const { return ZipReader(directory_, std::move(source)); }
    // A reader over a directory parsed before, reading through `source`.
    static ZipReader over(std::shared_ptr<const ZipDirectory> directory, std::unique_ptr<ByteSource> source) {
        return ZipReader(std::move(directory), std::move(source));
    }
    const std::shared_ptr<const ZipDirectory>& directory() const { return directory_; }

    const std::vector<ZipEntryRecord>& entries() const { return directory_->entries; }
    std::size_t size() const { return directory_->entries.size(); }

    // Opens entry `index` for reading its decrypted, decompressed bytes. The stream fails with
    // InvalidData when the data is damaged or its CRC or authentication code do not match (the
    // checks run before the last read reports the end). It reads through this reader's source:
    // one entry stream at a time, and the ZipReader outlives it. With `progress`, every read of
    // the archive fails with "cancelled" once the job is cancelled.
    tl::expected<std::unique_ptr<Reader>, ZipFailure> open_entry(std::size_t index, const std::optional<Password>& password,
                                                                 JobProgress* progress = nullptr);

private:
    ZipReader(std::shared_ptr<const ZipDirectory> directory, std::unique_ptr<ByteSource> source)
        : directory_(std::move(directory)), source_(std::move(source)) {}

    std::shared_ptr<const ZipDirectory> directory_;
    std::unique_ptr<ByteSource> source_;
};

// Opens the source and the ZIP reader over it: Io when the files cannot be opened, the reader's
// failures through zip_error.
Result<ZipReader> open_zip(const ArchiveSource& source);

// A failed read of entry data as the job sees it: InvalidData (a checksum or authentication
// mismatch, or data that does not decode) is a wrong password; a decoder past the memory limit is
// LimitExceeded; anything else is Read.
EngineError read_error(IoError err);

}  // namespace ravelbox
