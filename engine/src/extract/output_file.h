// Output files of an extraction: created under the entry limit and the conflict policy, written
// under the size limits, finished with their time, mode and origin attribute; and the per-entry
// bookkeeping every format's worker shares (folders, deferred links, issues, failures).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ravelbox/error.h"
#include "extract/extract_context.h"
#include "ravelbox/listing.h"
#include "common/reader.h"
#include "common/unique_fd.h"

namespace ravelbox {

// One file being written, owned by one thread. Dropping it before it is finished closes it and
// removes what was written; when it was to replace an existing file, that file stays as it was.
class OutputFile {
public:
    OutputFile(ExtractContext& ctx, std::filesystem::path path, FileAttrs attrs)
        : ctx_(&ctx), path_(std::move(path)), attrs_(attrs) {}
    OutputFile(OutputFile&& other) noexcept = default;
    OutputFile& operator=(OutputFile&& other) noexcept;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile() { discard(); }

    // The path the file has (or gets, when it replaces another): a numbered form after a rename.
    const std::filesystem::path& path() const { return path_; }
    std::uint64_t written() const { return written_; }
    const FileAttrs& attrs() const { return attrs_; }

private:
    friend Result<std::optional<OutputFile>> create_output_file(ExtractContext&, const ArchiveEntry&,
                                                                const std::filesystem::path&, FileAttrs);
    friend Result<void> write_chunk(OutputFile&, std::span<const std::byte>);
    friend Result<void> finish_output_file(OutputFile&&);
    void discard();

    ExtractContext* ctx_;
    std::filesystem::path path_;
    FileAttrs attrs_;
    std::uint64_t written_ = 0;
    UniqueFd fd_;
    std::string rel_;        // path_ below the root
    std::string temp_leaf_;  // set when the data goes to a temporary name that replaces path_ at the end
};

// Makes the file for an entry; nothing (skipped) when the policy skip leaves an existing name alone.
Result<std::optional<OutputFile>> create_output_file(ExtractContext& ctx, const ArchiveEntry& entry,
                                                     const std::filesystem::path& path, FileAttrs attrs);
Result<void> write_chunk(OutputFile& file, std::span<const std::byte> data);
// Gives the file its origin attribute, time and mode and closes it (renaming a replacement over
// the old file). A failed close is reported, and the file is then removed like a dropped one.
Result<void> finish_output_file(OutputFile&& file);
void drop_output_file(OutputFile&& file);

// Makes a folder below the root with every missing ancestor; a symbolic link in the way is
// refused (the write would leave the tree).
Result<void> make_parent_dirs(ExtractContext& ctx, const std::filesystem::path& folder);
Result<void> check_entry_limit(ExtractContext& ctx);
void defer_link(ExtractContext& ctx, std::string_view entry, const std::filesystem::path& path, std::string target);
void defer_hard_link(ExtractContext& ctx, std::string_view entry, const std::filesystem::path& path,
                     std::string target);
// An issue when the failure concerns the entry alone (the job goes on); the failure back when it
// ends the job.
Result<void> record_failure(ExtractContext& ctx, std::string_view entry, EngineError err);
void push_issue(ExtractContext& ctx, std::string_view path, std::string_view code, std::string detail);
void set_current_name(JobProgress& progress, std::string_view name);

// Copies one entry's data from `reader` into a new output file, as `how` says; the one path by
// which every format's file data reaches the disk.
Result<CopyOutcome> copy_entry(ExtractContext& ctx, const ArchiveEntry& entry, const std::filesystem::path& path,
                               Reader& reader, const FileWrite& how);
// The same with the entry's own time and mode. With a byte count, exactly that many bytes are
// expected: data that ends before it is a failure and leaves no file behind.
Result<CopyOutcome> copy_entry(ExtractContext& ctx, const ArchiveEntry& entry, const std::filesystem::path& path,
                               Reader& reader, std::optional<std::uint64_t> count);
// A breakdown of an archive reader part-way: an issue with an empty path (the job goes on to its
// finishing pass), or Cancelled.
Result<void> report_entry_failure(ExtractContext& ctx, IoError err);

// The copy buffer for an entry of `size` bytes: 64 KiB when unknown (0), else 4 KiB to 256 KiB.
std::size_t copy_buffer_size(std::uint64_t size);

}  // namespace ravelbox
