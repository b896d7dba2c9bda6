// The extraction as a format's extractor sees it (the formats' side of the contract; the job's
// implementation is extract/extraction_sink): the format reads its archive and hands each
// entry and its data to the sink, which decides where the entry goes, makes folders and files
// under the job's limits, keeps links for the end, and collects issues. Every operation may be
// called from several worker threads of one job at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ravelbox/error.h"
#include "ravelbox/listing.h"
#include "common/reader.h"
#include "formats/file_data.h"

namespace ravelbox {

// What an entry asks of its output file or folder.
struct FileAttrs {
    std::optional<std::int64_t> mtime;  // seconds since 1970, may be negative
    std::optional<std::uint32_t> mode;  // the Unix mode as the archive gives it
};

enum class CopyOutcome : std::uint8_t { Done, Skipped };

enum class Asking : std::uint8_t { Reporting, Quietly };

// How one file's data is written.
struct FileWrite {
    FileAttrs attrs;
    // Exactly this many bytes are expected: data that ends before it is a failure and leaves no
    // file behind. None: the data is read to its end (a reader that checks a checksum reports the
    // end only once the checksum matched, so the file is finished whole or not at all).
    std::optional<std::uint64_t> count;
    // How a failed read of the data becomes the entry's failure, when the format knows better
    // (a wrong password, its own damage report). Empty: Cancelled when the job was cancelled,
    // otherwise a read failure.
    std::function<EngineError(IoError)> read_failure;
};

// For an extractor that reads its archive in order: the folder entries are made ahead of it on a
// thread of their own, and a few threads create, write and close small files while it reads on.
// Each call is one per entry, never per block of data.
class WritesAhead {
public:
    // Files up to this size are handed over; larger ones are written by the extractor itself.
    static constexpr std::uint64_t kMaxFile = 1 << 20;

    WritesAhead() = default;
    WritesAhead(const WritesAhead&) = delete;
    WritesAhead& operator=(const WritesAhead&) = delete;
    // Stops making folders and waits for the files handed over.
    virtual ~WritesAhead() = default;

    // Waits until the folders ahead have passed entry `k` (the position in `entries`); true when
    // entry k is a folder that was made ahead, which the extractor then passes over.
    virtual bool folder_made(std::size_t k) = 0;
    // A buffer for the next file's data, reused from files already written.
    virtual FileData buffer() = 0;
    // Takes a file entry's whole data (the entry outlives the writing). Waits while much is
    // queued. Gives the failure that ends the job, when an earlier file met one.
    virtual Result<void> submit(const ArchiveEntry& entry, std::filesystem::path path, FileData data,
                                FileAttrs attrs) = 0;
    // Sets the threads going on every file handed over, before the extractor turns to a long
    // task of its own.
    virtual void wake() = 0;
    // Waits until no file with `path` is waiting or being written, so that what comes next for
    // that path comes after it.
    virtual Result<void> wait_for(const std::filesystem::path& path) = 0;
    // Waits for every file handed over; the failure that ends the job, if one did.
    virtual Result<void> drain() = 0;
};

class EntrySink {
public:
    EntrySink() = default;
    EntrySink(const EntrySink&) = delete;
    EntrySink& operator=(const EntrySink&) = delete;
    virtual ~EntrySink() = default;

    // Where the entry goes; nothing when it is not selected, is junk the job skips, or has a path
    // that would leave the destination. The extractor asks Reporting (an unsafe path becomes an
    // "unsafe_path" issue); a thread that looks ahead of it asks Quietly and leaves what comes
    // out as nothing to the extractor, which asks again in its turn.
    // The place is text: an extractor that works out many places ahead makes the paths later, on
    // the threads that use them (see destination_path).
    virtual std::optional<std::string> destination(const ArchiveEntry& entry, Asking asking = Asking::Reporting) = 0;
    // The largest selected index, when only some entries are selected: extractors that read in
    // order stop once they pass it.
    virtual std::optional<std::uint64_t> last_selected_index() const = 0;

    // A folder entry: made with any missing parents and counted.
    virtual Result<void> make_folder(const std::filesystem::path& folder, FileAttrs attrs) = 0;
    // Makes ready a folder that files are about to be written into, with its missing parents,
    // without counting it as an entry. Workers that write side by side call it for every folder
    // before they start, so that they do not race to make the same ones. Best effort: a folder
    // that cannot be made is reported by the first file that needs it.
    virtual void prepare_folder(const std::filesystem::path& folder) = 0;
    // Makes the entry's file and copies `data` into it; Skipped when the conflict policy leaves an
    // existing file alone (the caller passes over the data). A failure drops the partial file.
    virtual Result<CopyOutcome> write_file(const ArchiveEntry& entry, const std::filesystem::path& path,
                                           Reader& data, const FileWrite& how) = 0;
    // Links are made once every file is written. A hard link's target is the listed path of the
    // entry it points to.
    virtual void defer_symlink(std::string_view entry, const std::filesystem::path& path, std::string target) = 0;
    virtual void defer_hard_link(std::string_view entry, const std::filesystem::path& path, std::string target) = 0;

    virtual void add_issue(std::string_view path, std::string_view code, std::string detail) = 0;
    // An issue when the failure concerns the entry alone (the job goes on); the failure back when
    // it ends the job.
    virtual Result<void> entry_failed(std::string_view entry, EngineError err) = 0;
    // The archive's reader broke down part-way: an issue with an empty path (the job goes on to
    // its finishing pass), or Cancelled.
    virtual Result<void> archive_broke(IoError err) = 0;

    virtual bool cancelled() const = 0;
    virtual void set_current_name(std::string_view name) = 0;

    // Writing side by side for an extractor that reads `entries` (the listing's) in that order;
    // nothing when the sink does not (a single processor, or a sink of its own kind).
    virtual std::unique_ptr<WritesAhead> writes_ahead(std::span<const ArchiveEntry> /*entries*/) { return nullptr; }
};

// The entry's destination, asked Reporting, as a path: for an extractor that writes the entry on
// the thread that asks.
inline std::optional<std::filesystem::path> destination_path(EntrySink& sink, const ArchiveEntry& entry) {
    auto place = sink.destination(entry);
    if (!place) return std::nullopt;
    return std::filesystem::path(std::move(*place));
}

// The per-kind decision shared by the extractors that read in order: a folder is made, a link is
// deferred, another kind is an issue. Files are the caller's. Gives the entry's failure.
Result<void> make_non_file_entry(EntrySink& sink, const ArchiveEntry& entry, const std::filesystem::path& path);

}  // namespace ravelbox
