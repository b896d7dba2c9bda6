// A reader of tar archives (v7, ustar, GNU and pax), header by header, over a forward stream or a
// seekable source. It applies the headers that only describe the next entry (GNU long names "L"
// and long link names "K", pax extended headers "x"), so every entry it gives is a real member,
// and it expands GNU sparse files (old GNU "S", pax sparse 0.0, 0.1 and 1.0).
//
// Global pax headers ("g") are read and checked, and their mtime, uid and gid apply to the entries
// after them unless an entry's own extended header says otherwise. Their path, linkpath and size
// are ignored: a path shared by every later entry would give them all one name, and a size that
// replaced every later header's own would tear the reader away from the archive's real layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ravelbox/error.h"
#include "formats/tar/tar_fields.h"
#include "common/reader.h"
#include "common/source.h"

namespace ravelbox {

// One stretch of a sparse file that holds data; everything between stretches is a hole.
struct SparseChunk {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const SparseChunk&) const = default;
};

struct TarEntry {
    std::string path;       // bytes as stored, long names and extended headers applied
    std::string link_name;  // bytes as stored; empty when the header has none
    char type_flag = '0';
    std::uint64_t stored_size = 0;  // data bytes that follow the header (a pax 1.0 sparse map included)
    std::uint64_t size = 0;         // the file's size: for a sparse file its expanded size
    std::optional<std::uint32_t> mode;
    std::optional<std::int64_t> mtime;  // none when the field does not parse or is 2^63 or more
    std::optional<std::uint64_t> uid;
    std::optional<std::uint64_t> gid;
    bool sparse = false;
    std::vector<SparseChunk> sparse_map;  // a sparse file's data stretches, ascending
};

// A piece of an entry's expanded data: `length` bytes of data read into the caller's buffer, or a
// hole of `length` zero bytes that the caller may leave unwritten (nothing is put in the buffer).
struct TarDataPiece {
    std::uint64_t length = 0;  // 0 at the end of the entry's data
    bool hole = false;
};

class TarReader {
public:
    // Reads a stream (a decoder's output); data that is not read is passed over by reading it.
    explicit TarReader(Reader& stream) : in_(stream), lends_(stream.lends()), buffer_(kReadAhead) {}
    // Reads a seekable source; data that is not read is passed over by seeking.
    explicit TarReader(ByteSource& source)
        : in_(source), seekable_(&source), lends_(source.lends()), buffer_(kReadAhead) {}
    TarReader(const TarReader&) = delete;
    TarReader& operator=(const TarReader&) = delete;

    // Moves to the next entry, passing over what is left of the current one. Gives the entry, valid
    // until the next call, or nullptr at the end of the archive. After a failure every further call
    // fails the same way.
    IoResult<const TarEntry*> next();

    // Reads the current entry's data, expanded for a sparse file (holes as zeros). 0 at its end.
    // Data that ends before the entry's size fails with "unexpected end of archive".
    IoResult<std::size_t> read_data(std::span<std::byte> buf);
    // As read_data, but a hole is reported (whole, whatever the buffer's size) instead of filled.
    IoResult<TarDataPiece> read_piece(std::span<std::byte> buf);
    // Passes over what is left of the current entry's data and its padding.
    IoResult<void> skip_data();

private:
    // What the headers before an entry said about it.
    struct Pending {
        std::optional<std::string> long_name;
        std::optional<std::string> long_link;
        std::vector<std::string> pax;  // the data of each extended header, in order
        std::uint64_t pax_bytes = 0;
        bool any() const { return long_name || long_link || !pax.empty(); }
    };

    IoError remember(IoError err);
    IoResult<bool> read_block(std::array<std::byte, tar::kBlockSize>& block);
    IoResult<std::string> read_meta_data(tar::Block header, std::uint64_t limit, const char* too_long);
    IoResult<void> build_entry(tar::Block header, Pending pending);
    void apply_global(const tar::PaxRecord& record);
    IoResult<void> read_old_gnu_map(tar::Block header);
    IoResult<void> read_pax1_map();
    IoResult<void> check_sparse_map();
    IoResult<TarDataPiece> piece(std::span<std::byte> buf, bool fill_holes);
    IoResult<std::size_t> read_stored(std::span<std::byte> buf);
    IoResult<std::size_t> read_some(std::span<std::byte> buf);
    IoResult<std::size_t> read_full(std::span<std::byte> buf);
    IoResult<void> read_exact(std::span<std::byte> buf);
    IoResult<void> pass_over(std::uint64_t n);

    // Headers and small members are read through a buffer, so an archive of many small files
    // costs a read per buffer rather than one per header, and short skips stay in memory.
    static constexpr std::size_t kReadAhead = 64 * 1024;

    Reader& in_;
    ByteSource* seekable_ = nullptr;
    const bool lends_;  // the buffered bytes are the stream's own, lent until the next read
    std::optional<std::uint64_t> source_length_;
    std::vector<std::byte> buffer_;
    const std::byte* view_ = nullptr;  // where the buffered bytes lie: buffer_, or the stream's
    std::size_t buffer_pos_ = 0;
    std::size_t buffer_end_ = 0;
    std::optional<IoError> failure_;
    bool at_end_ = false;
    bool has_entry_ = false;
    TarEntry entry_;
    std::uint64_t data_left_ = 0;  // stored data bytes of the current entry not yet consumed
    std::uint64_t padding_ = 0;    // bytes after the data up to the next block
    std::uint64_t out_pos_ = 0;    // position in the expanded data of a sparse entry
    std::size_t chunk_ = 0;        // the sparse chunk at or after out_pos_
    // Defaults from global pax headers.
    std::optional<std::int64_t> global_mtime_;
    std::optional<std::uint64_t> global_uid_;
    std::optional<std::uint64_t> global_gid_;
};

// Bounds that keep a hostile archive from steering memory or arithmetic.
inline constexpr std::uint64_t kTarMaxName = 64 * 1024;            // long names, pax paths
inline constexpr std::uint64_t kTarMaxPaxHeader = 8 * 1024 * 1024;  // the extended headers of one entry
inline constexpr std::uint64_t kTarMaxEntrySize = std::uint64_t{1} << 62;
inline constexpr std::size_t kTarMaxSparseChunks = 1 << 19;

}  // namespace ravelbox
