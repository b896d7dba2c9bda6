#include "ravelbox/extract.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "extract/extraction_sink.h"
#include "extract/extract_context.h"
#include "extract/finish.h"
#include "formats/format_table.h"
#include "common/safe_paths.h"
#include "extract/plan.h"
#include "extract/output_file.h"
#include "common/source_stamp.h"

namespace ravelbox {

namespace {

constexpr std::size_t kOriginMax = 1024;

// The archive's own origin attribute, given to everything the job makes. Absent is normal.
std::optional<std::string> read_origin(const std::filesystem::path& archive) {
    std::array<char, kOriginMax> buf{};
    const ssize_t n = ::getxattr(archive.c_str(), "user.xdg.origin.url", buf.data(), buf.size());
    if (n <= 0) return std::nullopt;
    return std::string(buf.data(), static_cast<std::size_t>(n));
}

// Removes what a cancelled job made: of the top-level paths the plan expected to create, those
// that this job's own exclusive create or mkdir made; then `dest` when the job made it and it is
// empty. Anything that was there before, or that someone else made meanwhile, stays.
void remove_created(const ExtractPlan& plan, const ExtractContext& ctx, bool root_made, bool dest_existed,
                    const std::filesystem::path& dest) {
    for (const auto& path : plan.created) {
        bool ours = false;
        if (plan.new_folder) {
            ours = root_made && path == plan.root;
        } else if (auto rel = ctx.root.relative(path)) {
            ours = ctx.made_top.contains(*rel);
        }
        if (!ours) continue;
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(path, ec);
        if (ec) continue;
        if (status.type() == std::filesystem::file_type::directory) {
            std::filesystem::remove_all(path, ec);
        } else {
            std::filesystem::remove(path, ec);
        }
    }
    if (!dest_existed) {
        std::error_code ec;
        std::filesystem::remove(dest, ec);  // only when empty
    }
}

// Whether the arm already reported this damage of the whole archive. The arms that read the archive
// again in order run into the damage the listing noted and report it themselves; the note is added
// only when they did not (a selection that ends before the damage, an arm that reads no further).
bool reported_already(ExtractContext& ctx, const std::string& note) {
    auto lock = lock_context(ctx);
    return std::any_of(ctx.issues.begin(), ctx.issues.end(), [&](const JobIssue& issue) {
        return issue.path.empty() && issue.code == "corrupt" && issue.detail == note;
    });
}

// Makes the destination with its missing ancestors; an existing folder is no failure.
Result<void> make_dest(const std::filesystem::path& dest) {
    std::error_code ec;
    std::filesystem::create_directories(dest, ec);
    if (ec) return tl::unexpected(EngineError::write(dest, IoError::from_errno(ec.value())));
    return {};
}

}  // namespace

Result<JobReport> extract_archive(const ArchiveListing& listing, const ExtractOptions& options, JobProgress& progress) {
    std::vector<std::string> unsafe;
    const ExtractPlan plan = make_plan(listing, options, &unsafe);
    if (auto limits = check_plan_limits(listing, plan, options); !limits) return tl::unexpected(limits.error());

    const FormatRow& row = format_row(listing.format);
    const bool stream = row.progress_by_source;
    progress.done.store(0);
    progress.files_done.store(0);
    progress.total.store(stream ? listing.source.size : plan.total_bytes);
    progress.files_total.store(stream ? 1 : plan.total_files);

    if (plan.empty) {
        ExtractContext ctx(plan, progress);
        ctx.test = true;
        // Entries dropped for a path that leaves the destination are reported even when nothing
        // else is extracted: such a job is not clean.
        for (const std::string& path : unsafe) push_issue(ctx, path, "unsafe_path", "");
        return finish_extraction(ctx);
    }

    ExtractContext ctx(plan, progress);
    ctx.max_total_bytes = options.max_total_bytes;
    ctx.max_file_bytes = options.max_file_bytes;
    ctx.max_entries = options.max_entries;
    ctx.test = options.test;
    ctx.count_progress = !stream;

    bool dest_existed = true;
    bool root_made = false;
    if (!options.test) {
        dest_existed = path_taken(options.dest);
        if (auto made = make_dest(options.dest); !made) return tl::unexpected(made.error());
        ctx.origin = read_origin(listing.source.path);
        if (plan.new_folder) {
            if (::mkdir(plan.root.c_str(), 0777) == 0) {
                root_made = true;
                if (ctx.origin)
                    (void)::lsetxattr(plan.root.c_str(), "user.xdg.origin.url", ctx.origin->data(), ctx.origin->size(), 0);
            } else if (errno != EEXIST) {
                return tl::unexpected(EngineError::write(plan.root, IoError::last_os_error()));
            }
            // The new folder must be a real folder: a link there would carry the output elsewhere.
            struct stat st {};
            if (::lstat(plan.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                return tl::unexpected(EngineError::write(
                    plan.root, S_ISLNK(st.st_mode) ? IoError::link_not_followed() : IoError::from_errno(ENOTDIR)));
        }
        auto root = RootDir::open(plan.root);
        if (!root) return tl::unexpected(EngineError::write(plan.root, root.error()));
        ctx.root = std::move(*root);
    }

    ExtractionSink sink(ctx);
    ExtractRequest request{listing.source, listing.compression, listing.entries, listing.password, progress};
    // What the listing parsed serves only while the archive's files are unchanged; otherwise the
    // format parses them again and finds out what changed.
    if (listing.parsed && listing.parsed_stamp && stamp_source(listing.source) == listing.parsed_stamp)
        request.parsed = listing.parsed.get();
    auto result = row.extract ? row.extract(request, sink)
                              : Result<void>(tl::unexpected(EngineError::unsupported("extracting this format")));
    if (result) {
        if (listing.damaged && !reported_already(ctx, *listing.damaged)) push_issue(ctx, "", "corrupt", *listing.damaged);
        return finish_extraction(ctx);
    }
    if (result.error().kind() == EngineError::Kind::Cancelled) {
        if (!options.test) remove_created(plan, ctx, root_made, dest_existed, options.dest);
        return tl::unexpected(result.error());
    }
    (void)finish_extraction(ctx);
    return tl::unexpected(result.error());
}

}  // namespace ravelbox
