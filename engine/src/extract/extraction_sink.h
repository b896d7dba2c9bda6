// The entry sink of an extraction job: the plan, the output files and the job's shared state.
#pragma once

#include "formats/entry_sink.h"
#include "extract/extract_context.h"

namespace ravelbox {

// One sink is called from several threads at once, for example by the threads of FileWriters and
// FoldersAhead beside the extractor. Its own members therefore stay as the constructor left them,
// and what changes during the job is kept in the context.
class ExtractionSink final : public EntrySink {
public:
    explicit ExtractionSink(ExtractContext& ctx);

    std::optional<std::string> destination(const ArchiveEntry& entry, Asking asking) override;
    // Empty both without a selection and with an empty one, so its absence does not tell the two
    // apart.
    std::optional<std::uint64_t> last_selected_index() const override { return last_selected_; }
    Result<void> make_folder(const std::filesystem::path& folder, FileAttrs attrs) override;
    void prepare_folder(const std::filesystem::path& folder) override;
    Result<CopyOutcome> write_file(const ArchiveEntry& entry, const std::filesystem::path& path, Reader& data,
                                   const FileWrite& how) override;
    void defer_symlink(std::string_view entry, const std::filesystem::path& path, std::string target) override;
    void defer_hard_link(std::string_view entry, const std::filesystem::path& path, std::string target) override;
    void add_issue(std::string_view path, std::string_view code, std::string detail) override;
    Result<void> entry_failed(std::string_view entry, EngineError err) override;
    Result<void> archive_broke(IoError err) override;
    bool cancelled() const override;
    void set_current_name(std::string_view name) override;
    std::unique_ptr<WritesAhead> writes_ahead(std::span<const ArchiveEntry> entries) override;

private:
    // Held by reference: the context, and the plan it refers to, must outlive the sink.
    ExtractContext& ctx_;
    std::optional<std::uint64_t> last_selected_;
};

}  // namespace ravelbox
