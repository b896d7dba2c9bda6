// Writes a ZIP archive entry by entry into a buffered output: local headers, the data of each
// entry through its compressor (and WinZip AES-256 when a password is given), then the central
// directory and the end records, with ZIP64 fields where sizes or counts need them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/buffered_output.h"
#include "ravelbox/error.h"
#include "ravelbox/password.h"

namespace ravelbox {

struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

// The settings of one entry.
struct ZipEntryOptions {
    // The zip method code of the request ("stored" 0, "deflate" 1, "bzip2" 3, "zstd" 5, "xz" 10,
    // "ppmd" 11).
    std::uint8_t method = 0;
    std::optional<std::int64_t> level;
    DosDateTime modified;
    std::optional<std::uint32_t> unix_mtime;
    std::optional<std::uint32_t> permissions;
    // ZIP64 size fields from the start.
    bool large_file = false;
    std::optional<Password> password;
};

// A failure of the writer: an output failure, or a text of its own (duplicate name, an entry
// outgrowing its size fields).
struct ZipWriteFailure {
    std::optional<IoError> io;
    std::string text;
};
template <typename T>
using ZipWriteResult = tl::expected<T, ZipWriteFailure>;


// An entry's data already compressed (and encrypted) in memory, with its CRC and plain size.
struct ZipPacked {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::vector<std::byte> bytes;
};

// Compresses a whole entry's data as the writer would stream it; safe on any thread.
ZipWriteResult<ZipPacked> zip_pack_entry(std::span<const std::byte> data, const ZipEntryOptions& options);

class ZipEntryStream;

class ZipWriter {
public:
    explicit ZipWriter(BufferedOutput& out);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts a file entry; the entry before it is completed first. `expected_size` is the size
    // measured beforehand (it picks the deflate form for large entries).
    ZipWriteResult<void> start_file(std::string_view name, const ZipEntryOptions& options,
                                    std::uint64_t expected_size = 0);
    // A file entry whose data zip_pack_entry has made.
    ZipWriteResult<void> add_packed(std::string_view name, const ZipEntryOptions& options, ZipPacked packed);
    ZipWriteResult<void> write(std::span<const std::byte> data);
    // A folder entry: `name` should end with "/"; stored, never encrypted.
    ZipWriteResult<void> add_folder(std::string_view name, const ZipEntryOptions& options);
    // A symbolic link: the target is the entry's data (stored; encrypted with a password).
    ZipWriteResult<void> add_link(std::string_view name, std::string_view target, const ZipEntryOptions& options);
    // Completes the last entry and writes the central directory and end records.
    ZipWriteResult<void> finish();

    // What the central directory keeps of each entry.
    struct CentralRecord;

private:
    ZipWriteResult<CentralRecord> make_record(std::string_view name, const ZipEntryOptions& options,
                                              std::uint32_t type_bits);
    ZipWriteResult<void> begin(std::string_view name, const ZipEntryOptions& options, std::uint32_t type_bits,
                               std::uint64_t expected_size = 0);
    ZipWriteResult<void> end_entry();

    BufferedOutput& out_;
    std::unique_ptr<ZipEntryStream> entry_;
    std::vector<CentralRecord> central_;
    std::unordered_set<std::string> names_;
    bool finished_ = false;
};

}  // namespace ravelbox
