#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <system_error>

#include "compress/archive_names.h"
#include "compress/volumes.h"
#include "compress/walk.h"
#include "common/safe_paths.h"
#include "formats/format_writer.h"
#include "ravelbox/compress.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMinVolumeSize = 65536;

// The ".part" this job created; removed when the job ends in any way but success. Only the file
// made by our own exclusive create is ever removed, so another job's ".part" is safe.
class PartFile {
public:
    PartFile() = default;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    void adopt(fs::path path) { path_ = std::move(path); }
    // The file was renamed into place or removed by its user.
    void release() { path_.clear(); }

private:
    fs::path path_;
};

struct ReservedName {
    fs::path output;
    fs::path temp;
    UniqueFd file;
};

// The first free output name whose ".part" this job could create: a name taken at the moment of
// the create goes on to the next number, so two jobs never share a ".part".
Result<ReservedName> reserve_output(const fs::path& dest_dir, const std::string& file_name, bool split,
                                    PartFile& part) {
    for (std::uint32_t n = 1;; ++n) {
        const fs::path output = dest_dir / (n == 1 ? file_name : numbered_name(file_name, n));
        if (output_taken(split, output)) continue;
        fs::path temp = with_suffix(output, ".part");
        UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!file) {
            if (errno == EEXIST) continue;
            return tl::unexpected(EngineError::write(temp, IoError::last_os_error()));
        }
        part.adopt(temp);
        return ReservedName{output, std::move(temp), std::move(file)};
    }
}

// The writer of the request's target, once it has accepted the request.
Result<const FormatWriter*> writer_for(const CompressOptions& options) {
    if (options.inputs.empty()) return tl::unexpected(EngineError::unsupported("nothing to compress"));
    const FormatWriter* writer = format_writer(options.target);
    if (!writer) return tl::unexpected(EngineError::unsupported("this format cannot be written"));
    if (writer->check)
        if (auto ok = writer->check(options); !ok) return tl::unexpected(ok.error());
    return writer;
}

std::optional<Password> password_to_use(const CompressOptions& options, const FormatWriter& writer) {
    if (!writer.takes_password) return std::nullopt;
    if (!options.password || options.password->empty()) return std::nullopt;
    return options.password;
}

}  // namespace

Result<CompressReport> compress_job(const CompressOptions& options, JobProgress& progress) {
    auto writer = writer_for(options);
    if (!writer) return tl::unexpected(writer.error());
    std::optional<Password> password = password_to_use(options, **writer);

    std::error_code ec;
    fs::create_directories(options.dest_dir, ec);
    if (ec) return tl::unexpected(EngineError::write(options.dest_dir, IoError::from_errno(ec.value())));
    std::unique_ptr<char, decltype(&std::free)> canonical(::realpath(options.dest_dir.c_str(), nullptr), &std::free);
    if (!canonical) return tl::unexpected(EngineError::write(options.dest_dir, IoError::last_os_error()));
    const fs::path canonical_dest(canonical.get());

    std::string archive_name;
    if (options.name && !trim_unicode_space(*options.name).empty()) archive_name = safe_archive_name(*options.name);
    else archive_name = suggest_archive_name(options.inputs, options.target);
    std::optional<std::uint64_t> volume_size;
    if (options.split) volume_size = std::max(*options.split, kMinVolumeSize);
    const std::string file_name = archive_name + "." + std::string(compress_target_extension(options.target));

    PartFile part;
    auto reserved = reserve_output(options.dest_dir, file_name, volume_size.has_value(), part);
    if (!reserved) return tl::unexpected(reserved.error());
    if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());

    WalkSettings settings;
    settings.skip_junk = options.skip_junk;
    settings.exclusions = {canonical_dest / reserved->output.filename(), canonical_dest / reserved->temp.filename()};
    CollectedInputs collected;
    std::unordered_set<std::string> used_top_names;
    for (const auto& input : options.inputs)
        if (auto ok = walk_input(input, settings, used_top_names, collected, progress); !ok)
            return tl::unexpected(ok.error());
    if (collected.items.empty()) return tl::unexpected(EngineError::unsupported("nothing to compress"));
    progress.reached(JobPoint::InputsCollected, collected.items.size());

    progress.done.store(0, std::memory_order_relaxed);
    progress.files_done.store(0, std::memory_order_relaxed);
    progress.total.store(collected.bytes, std::memory_order_relaxed);
    progress.files_total.store(collected.files, std::memory_order_relaxed);

    VolumeJob job;
    job.options = &options;
    job.password = std::move(password);
    job.progress = &progress;
    job.items = &collected.items;
    job.total = collected.bytes;
    job.skipped = collected.skipped;
    job.issues = std::move(collected.issues);
    auto written = write_volumes(reserved->temp, std::move(reserved->file), std::move(job), reserved->output, volume_size);
    if (!written) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        return tl::unexpected(written.error());
    }
    part.release();

    CompressReport report;
    report.output = std::move(written->output);
    report.issues = std::move(written->issues);
    const std::uint64_t left_out_by_encoder = written->skipped - std::min(written->skipped, collected.skipped);
    report.files = collected.files - std::min(collected.files, left_out_by_encoder);
    report.dirs = collected.dirs;
    report.bytes = collected.bytes;
    report.bytes_out = written->size;
    report.skipped = written->skipped;
    return report;
}

}  // namespace ravelbox
