// The parsed header of a 7z archive: its packed streams, its blocks (folders of coders) and its
// files, and the failures of the 7z reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ravelbox/error.h"

namespace ravelbox {

// One coder of a block: its method identifier (the id bytes read big-endian), its stream counts
// and its properties.
struct SevenzCoder {
    std::uint64_t method = 0;
    std::uint32_t id_size = 0;
    std::uint32_t num_in = 1;
    std::uint32_t num_out = 1;
    std::vector<std::byte> props;
};

// In-stream `in_index` of the block is fed by out-stream `out_index`.
struct SevenzBindPair {
    std::uint32_t in_index = 0;
    std::uint32_t out_index = 0;
};

// A block ("folder"): coders joined by bind pairs, fed by packed streams, ending in one output.
struct SevenzFolder {
    std::vector<SevenzCoder> coders;
    std::vector<SevenzBindPair> bind_pairs;
    std::vector<std::uint32_t> packed_streams;  // in-stream index of each packed stream, in order
    std::vector<std::uint64_t> unpack_sizes;    // one per out-stream
    std::optional<std::uint32_t> crc;
    std::uint64_t first_pack_stream = 0;        // index into SevenzArchive::pack_sizes
    std::uint32_t main_out = 0;                 // the out-stream that no bind pair consumes
    std::uint64_t num_files = 1;                // files with data held by this block

    std::uint64_t unpack_size() const { return unpack_sizes.empty() ? 0 : unpack_sizes[main_out]; }
    bool encrypted() const;
};

// The identifier bytes 06 F1 07 01.
inline constexpr std::uint64_t kSevenzAesMethod = 0x06F10701;

struct SevenzFile {
    std::string name;                       // UTF-8
    std::uint64_t size = 0;
    std::optional<std::uint32_t> crc;
    std::optional<std::uint64_t> mtime;     // 100-ns units since 1601-01-01 UTC
    std::optional<std::uint32_t> attributes;
    std::optional<std::uint32_t> folder;    // the block holding the data; none for an empty stream
    bool has_stream = true;
    bool is_dir = false;
    bool is_anti = false;
};

struct SevenzArchive {
    std::uint8_t version_major = 0;
    std::uint8_t version_minor = 0;
    std::uint64_t pack_base = 32;               // where packed streams begin, from the archive start
    std::uint64_t pack_pos = 0;                 // the first packed stream, from pack_base
    std::vector<std::uint64_t> pack_sizes;
    std::vector<std::uint64_t> pack_offsets;    // from pack_base, one per packed stream
    std::vector<SevenzFolder> folders;
    std::vector<SevenzFile> files;
    std::vector<std::uint64_t> folder_first_file;  // per folder: index of its first file; files.size() when none
    bool header_encrypted = false;

    // The bytes of packed streams a block reads (its "packed size").
    std::uint64_t folder_packed_size(std::size_t folder) const;
};

// A failure of the 7z reader, rendered into the Corrupt text by its name and values.
struct SevenzFailure {
    enum class Kind : std::uint8_t {
        BadSignature,
        UnsupportedMethod,       // text: the method's name
        MemoryLimit,             // text: what a coder needs and what is allowed
        PasswordRequired,
        Unsupported,             // text
        WrongPassword,
        UnsupportedVersion,      // major, minor
        ChecksumVerificationFailed,
        NextHeaderCrcMismatch,
        Io,                      // io
        FileOpen,
        Other,                   // text
        BadTerminatedStreamsInfo,
        BadTerminatedUnpackInfo,
        BadTerminatedPackInfo,
        BadTerminatedSubStreamsInfo,
        BadTerminatedHeader,
        ExternalUnsupported,
        FileNotFound,
        Cancelled,               // the job's cancel flag stopped a read
        Stopped,                 // a callback of the caller ended the block; the caller holds why
    };
    Kind kind = Kind::Other;
    std::string text;
    std::optional<IoError> io;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;

    static SevenzFailure of(Kind kind, std::string text = {}) { return {kind, std::move(text), std::nullopt, 0, 0}; }
    static SevenzFailure other(std::string text) { return of(Kind::Other, std::move(text)); }
    static SevenzFailure io_error(IoError err) { return {Kind::Io, {}, std::move(err), 0, 0}; }
};

template <typename T>
using SevenzResult = tl::expected<T, SevenzFailure>;

// The reader's own rendering: the failure's name, then its values ("Other(\"...\")").
std::string render_sevenz_failure(const SevenzFailure& failure);

// The failure as the job reports it; `password_given` tells a missing password from a wrong one.
EngineError sevenz_error(const SevenzFailure& failure, bool password_given);

}  // namespace ravelbox
