// What the compress job hands to the writer of its target, and the one reader every writer reads
// its input files through.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "common/unique_fd.h"
#include "ravelbox/compress.h"
#include "ravelbox/error.h"
#include "ravelbox/extract.h"
#include "ravelbox/password.h"
#include "ravelbox/progress.h"

namespace ravelbox {

struct InputKind {
    struct File {};
    struct Folder {};
    struct Link {
        // Bytes that are not UTF-8 become U+FFFD.
        std::string target;
    };
    std::variant<File, Folder, Link> value;

    bool is_file() const { return std::holds_alternative<File>(value); }
    bool is_folder() const { return std::holds_alternative<Folder>(value); }
    const Link* link() const { return std::get_if<Link>(&value); }
};

// One entry to be written, in walk order.
struct CompressItem {
    // Seconds since 1970 UTC; absent before 1970 or when unreadable.
    std::optional<std::int64_t> mtime;
    std::filesystem::path source;
    // Components joined with "/", no leading or trailing "/", NFC.
    std::string name;
    InputKind kind;
    // Permission, set-id and sticky bits (mode & 07777).
    std::optional<std::uint32_t> mode;
    // The walked size for a File, 0 otherwise.
    std::uint64_t size = 0;
};

inline constexpr std::size_t kWriteBufferSize = 262'144;

struct WriteInput {
    std::vector<std::byte> buffer = std::vector<std::byte>(kWriteBufferSize, std::byte{0});
    // The walk's issues; writers append theirs, keeping at most kMaxIssues.
    std::vector<JobIssue> issues;
    const CompressOptions* options = nullptr;
    JobProgress* progress = nullptr;
    const std::vector<CompressItem>* items = nullptr;
    // Present only for zip and 7z with a non-empty password.
    std::optional<Password> password;
    // Bytes of all File items.
    std::uint64_t total = 0;
    // Starts at the walk's count; +1 for every item a writer leaves out.
    std::uint64_t skipped = 0;
};

// Reads one input file, always delivering exactly the walked size: cut when the file grew,
// padded with zeros when it shrank.
struct InputReader {
    JobProgress* progress = nullptr;
    UniqueFd file;
    std::uint64_t remaining = 0;
};

// None when the file cannot be opened: the item is then left out with an "unreadable" issue (named
// by its name in the archive) and its size counted as done.
std::optional<InputReader> open_input(WriteInput& input, const CompressItem& item);
// The same open, size check and link rule for 7z, where a file that cannot be opened ends the job:
// the open failure itself, with nothing counted or reported.
IoResult<InputReader> open_input_file(WriteInput& input, const CompressItem& item);
// Bytes placed into `buffer` (0 at the end), or the read failure; "cancelled" when the job's cancel
// flag is set.
IoResult<std::size_t> input_reader_read(InputReader& reader, std::span<std::byte> buffer);
// The same for formats that record an entry's size after its data (ZIP, 7z): the file as it is
// now, to its real end, whatever size the walk saw.
IoResult<std::size_t> input_reader_read_current(InputReader& reader, std::span<std::byte> buffer);

}  // namespace ravelbox
