// The listing of an archive: one record per entry, the same for every format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ravelbox/format.h"
#include "ravelbox/password.h"
#include "ravelbox/rare.h"
#include "ravelbox/archive_source.h"

namespace ravelbox {

// A name or link target as a format gives it: text, or bytes that are not pure ASCII, decoded
// later with the listing's name encoding.
struct EntryName {
    enum class Kind : std::uint8_t { Utf8, Raw };
    Kind kind = Kind::Utf8;
    std::string bytes;  // the text (Utf8) or the bytes as stored (Raw)
    // Raw names only: text that stands before the bytes. Some archives give a path's folder as
    // characters but its file name only in code-page bytes; the folder is kept as text and only
    // the bytes are decoded (and weighed when the encoding is chosen).
    // Never empty: a name without such text has none.
    Rare<std::string> text_prefix;

    static EntryName utf8(std::string text) { return {Kind::Utf8, std::move(text), {}}; }
    static EntryName raw(std::string bytes) { return {Kind::Raw, std::move(bytes), {}}; }
    bool operator==(const EntryName&) const = default;
};

// Utf8 when every byte is below 0x80, otherwise Raw with the bytes unchanged.
EntryName entry_name_from_bytes(std::string bytes);
// The same after a text prefix: all text when the bytes are pure ASCII, otherwise Raw bytes that
// keep the prefix beside them.
EntryName entry_name_from_bytes(std::string text_prefix, std::string bytes);

enum class EntryKind : std::uint8_t { File = 0, Dir = 1, Symlink = 2, Hardlink = 3, Other = 4 };

// One listed entry before its name is decoded.
struct RawEntry {
    EntryName name;
    std::optional<std::int64_t> mtime;
    Rare<EntryName> link_target;
    std::optional<std::uint32_t> mode;
    std::uint64_t size = 0;
    std::uint64_t packed_size = 0;
    bool encrypted = false;
    bool backslashes = false;
    EntryKind kind = EntryKind::File;
    // The raw name ends in the byte of "\", which in a double-byte code page may be the second
    // half of a character (Shift_JIS 表 is 95 5C): the entry is a folder only when its decoded
    // name ends in "\". Until then `kind` is what the entry would be otherwise.
    bool dir_if_decoded_ends_in_backslash = false;
    // The stored name holds a NUL inside the length the format gives it. Cut at the NUL it would
    // name another file than the archive's, so the entry is refused as an unsafe path instead.
    bool unsafe_name = false;
};

// How raw name bytes become text.
struct NameEncoding {
    enum class Kind : std::uint8_t { Utf8, Ibm437, Other };
    Kind kind = Kind::Utf8;
    std::string charset;  // for Other: the Encoding Standard's canonical name ("Shift_JIS")

    static NameEncoding utf8() { return {Kind::Utf8, {}}; }
    static NameEncoding ibm437() { return {Kind::Ibm437, {}}; }
    static NameEncoding other(std::string name) { return {Kind::Other, std::move(name)}; }
    bool operator==(const NameEncoding&) const = default;
};

// What a path was detected as, with the stamp of its files at that moment (none when a volume
// could not be looked at). A request detects a path once and carries this along to the opening.
struct PathDetection {
    Detected detected;
    std::optional<SourceStamp> stamp;
};

struct ListingOptions {
    std::optional<NameEncoding> encoding;  // empty: choose automatically
    std::optional<Password> password;
    std::optional<std::string> locale;     // a hint for the automatic choice ("zh_TW", "ja-JP")
    // This path's detection from earlier in the request: used, instead of detecting again, while
    // the archive's files are as they were when it was made.
    std::optional<PathDetection> detection;
};

// One listed entry after its name was decoded.
struct ArchiveEntry {
    std::optional<std::int64_t> mtime;
    std::string path;
    Rare<std::string> link_target;
    std::optional<std::uint32_t> mode;
    std::uint64_t index = 0;
    std::uint64_t size = 0;
    std::uint64_t packed_size = 0;
    bool encrypted = false;
    EntryKind kind = EntryKind::File;
    bool unsafe_name = false;  // as in RawEntry
};

// What a format's listing parsed that its extraction can use again instead of parsing anew. Each
// format that keeps something derives its own; the rest of the engine only carries it.
class ParsedArchive {
public:
    virtual ~ParsedArchive() = default;
};

struct ArchiveListing {
    NameEncoding encoding;
    bool encoding_given = false;
    ArchiveSource source;  // its offset set to where detection found the archive
    std::vector<RawEntry> raw_entries;
    std::vector<ArchiveEntry> entries;
    std::optional<Password> password;
    std::optional<std::string> damaged;
    ArchiveFormat format{};
    std::optional<StreamCompression> compression;
    // What the listing parsed, for the extraction to use again while the archive's files are
    // still as they were when listing began (`parsed_stamp`); a listing without it is parsed anew.
    std::shared_ptr<const ParsedArchive> parsed;
    std::optional<SourceStamp> parsed_stamp;
    // Every file of the archive, its first volume first: the numbered volumes found beside it,
    // or the parts a format's own naming joins (name.part1.rar, ...); the file read otherwise.
    std::vector<std::filesystem::path> volumes;
};

// The entries a format's reader returns, with the damage note of an archive that broke off
// after at least one entry.
struct RawListing {
    std::vector<RawEntry> entries;
    std::optional<std::string> damaged;
    std::shared_ptr<const ParsedArchive> parsed;
    // The files of a set its format names on its own, first first; empty: the source's volumes.
    std::vector<std::filesystem::path> volumes;
    // What the listing found the source to be when it is not what detection said (a compressed
    // file whose contents only begin like an archive is listed as the single file it is).
    std::optional<ArchiveFormat> format;
};

}  // namespace ravelbox
