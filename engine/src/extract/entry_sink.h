// The extraction as a format's extractor sees it: the format reads its archive and hands each
// entry and its data to the sink, which decides where the entry goes, makes folders and files
// under the job's limits, keeps links for the end, and collects issues. Every operation may be
// called from several worker threads of one job at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ravelbox/error.h"
#include "ravelbox/listing.h"
#include "common/reader.h"

namespace ravelbox {

// What an entry asks of its output file or folder.
struct FileAttrs {
    std::optional<std::int64_t> mtime;  // seconds since 1970, may be negative
    std::optional<std::uint32_t> mode;  // the Unix mode as the archive gives it
};

enum class CopyOutcome : std::uint8_t { Done, Skipped };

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

class EntrySink {
public:
    EntrySink() = default;
    EntrySink(const EntrySink&) = delete;
    EntrySink& operator=(const EntrySink&) = delete;
    virtual ~EntrySink() = default;

    // Where the entry goes; nothing when it is not selected, is junk the job skips, or has a path
    // that would leave the destination (reported as an "unsafe_path" issue).
    virtual std::optional<std::filesystem::path> destination(const ArchiveEntry& entry) = 0;
    // The same, reporting nothing, for a thread that looks ahead of the extractor; nothing where
    // the sink cannot tell without reporting (the entry is then left to the extractor).
    virtual std::optional<std::filesystem::path> quiet_destination(const ArchiveEntry&) const { return std::nullopt; }
    // The same place as plain text, for extractors that work out many places ahead and make
    // the paths later on the threads that use them.
    virtual std::optional<std::string> quiet_destination_text(const ArchiveEntry&) const { return std::nullopt; }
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
};

// The per-kind decision shared by the extractors that read in order: a folder is made, a link is
// deferred, another kind is an issue. Files are the caller's. Gives the entry's failure.
Result<void> make_non_file_entry(EntrySink& sink, const ArchiveEntry& entry, const std::filesystem::path& path);

}  // namespace ravelbox
