/*
 * Passes the calls of a format's extractor on to the functions that choose paths, write files and
 * record failures, all of which work on the one ExtractContext the job's workers share. Links are
 * only queued through here; the finishing pass makes them once the files are written.
 */
#include "extract/extraction_sink.h"

#include <algorithm>

#include "extract/plan.h"
#include "extract/output_file.h"
#include "extract/writes_ahead.h"

namespace ravelbox {

ExtractionSink::ExtractionSink(ExtractContext& ctx) : ctx_(ctx) {
    const auto& selection = ctx.plan.selection;
    // An empty selection leaves the index unset, since max_element would then give end(), which
    // must not be dereferenced. The set has no order, so all of it is scanned: {7, 2, 5} gives 7.
    if (selection && !selection->empty()) last_selected_ = *std::max_element(selection->begin(), selection->end());
}

std::optional<std::string> ExtractionSink::destination(const ArchiveEntry& entry, Asking asking) {
    return entry_destination(ctx_, entry, asking);
}

std::unique_ptr<WritesAhead> ExtractionSink::writes_ahead(std::span<const ArchiveEntry> entries) {
    return make_writes_ahead(*this, entries);
}

Result<void> ExtractionSink::make_folder(const std::filesystem::path& folder, FileAttrs attrs) {
    return make_dir_entry(ctx_, folder, attrs);
}

void ExtractionSink::prepare_folder(const std::filesystem::path& folder) {
    // The root is not open in a test run, so no folder can be made below it.
    if (ctx_.test || ctx_.progress.cancelled()) return;
    (void)make_parent_dirs(ctx_, folder);
}

Result<CopyOutcome> ExtractionSink::write_file(const ArchiveEntry& entry, const std::filesystem::path& path,
                                               Reader& data, const FileWrite& how) {
    return copy_entry(ctx_, entry, path, data, how);
}

void ExtractionSink::defer_symlink(std::string_view entry, const std::filesystem::path& path, std::string target) {
    defer_link(ctx_, entry, path, std::move(target));
}

void ExtractionSink::defer_hard_link(std::string_view entry, const std::filesystem::path& path, std::string target) {
    // Qualified, because the bare name would find this member, which hides the free function.
    ravelbox::defer_hard_link(ctx_, entry, path, std::move(target));
}

void ExtractionSink::add_issue(std::string_view path, std::string_view code, std::string detail) {
    push_issue(ctx_, path, code, std::move(detail));
}

Result<void> ExtractionSink::entry_failed(std::string_view entry, EngineError err) {
    return record_failure(ctx_, entry, std::move(err));
}

Result<void> ExtractionSink::archive_broke(IoError err) { return report_entry_failure(ctx_, std::move(err)); }

bool ExtractionSink::cancelled() const { return ctx_.progress.cancelled(); }

// Qualified for the same reason as in defer_hard_link.
void ExtractionSink::set_current_name(std::string_view name) { ravelbox::set_current_name(ctx_.progress, name); }

}  // namespace ravelbox
