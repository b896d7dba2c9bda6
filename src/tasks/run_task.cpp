#include "tasks/run_task.h"

#include <system_error>

#include "common/path_text.h"
#include "ravelbox/detect.h"
#include "ravelbox/open.h"

namespace ravelbox::app {
namespace {

const AppError kCancelled{"cancelled", ""};

// Under the lock: the task is running, its speed sampled afresh; the view is sent.
void mark_running(Tasks& tasks, std::uint64_t id, std::optional<std::vector<std::filesystem::path>> sources) {
    std::scoped_lock lock(tasks.mutex);
    TaskEntry* entry = find_entry(tasks, id);
    if (entry == nullptr) return;
    if (sources) entry->sources = std::move(*sources);
    entry->status = TaskStatus::Running;
    entry->speed = 0;
    entry->sample_at = Clock::now();
    entry->sample_done = 0;
    publish_task(tasks, *entry);
}

std::filesystem::path parent_folder(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// The folder an extraction writes into; none when the user dismissed the picker.
std::optional<std::filesystem::path> settle_destination(Tasks& tasks, const ExtractJob& job, const Settings& settings) {
    const std::filesystem::path parent = parent_folder(job.path);
    if (job.test) return parent;
    if (job.dest && !job.ask_dest) return *job.dest;
    if (job.ask_dest || settings.dest_mode == DestMode::Ask) return ask_destination(tasks, parent);
    if (settings.dest_mode == DestMode::Fixed && !settings.dest_dir.empty()) {
        return std::filesystem::path(settings.dest_dir);
    }
    return parent;
}

bool password_failure(const EngineError& err) {
    return err.kind() == EngineError::Kind::PasswordRequired || err.kind() == EngineError::Kind::WrongPassword;
}

// Opens the archive, trying the job's password, then the remembered ones newest first, then
// asking the page as often as the user answers. The error is the task's outcome.
tl::expected<ArchiveListing, AppError> open_with_passwords(const std::shared_ptr<Tasks>& tasks, std::uint64_t id,
                                                           const ExtractJob& job, JobProgress& progress) {
    ListingOptions options;
    options.encoding = encoding_by_label(job.encoding);
    options.locale = tasks->shell().preferred_language();
    options.password = job.password;
    // Detected once for all the tries below, unless the request that queued the job did.
    options.detection = job.detection;
    if (!options.detection) {
        auto detection = detect_path(job.path);
        if (!detection) return tl::make_unexpected(error_from_engine(std::move(detection.error())));
        options.detection = std::move(*detection);
    }
    std::vector<Password> remembered = remembered_passwords(*tasks);  // newest first
    std::size_t next_remembered = 0;
    bool user_answered = false;

    for (;;) {
        auto listing = open_archive(job.path, options, progress);
        if (listing) {
            if (options.password) remember_password(*tasks, *options.password);
            return std::move(*listing);
        }
        if (!password_failure(listing.error())) return tl::make_unexpected(error_from_engine(std::move(listing.error())));
        if (next_remembered < remembered.size()) {
            options.password = std::move(remembered[next_remembered++]);
            continue;
        }

        auto [sender, receiver] = reply_channel();
        {
            std::scoped_lock lock(tasks->mutex);
            TaskEntry* entry = find_entry(*tasks, id);
            if (entry == nullptr) return tl::make_unexpected(kCancelled);
            // A cancel that came while the archive was being opened is not turned into a
            // question the user would have to dismiss again.
            if (entry->progress->cancel.load()) return tl::make_unexpected(kCancelled);
            entry->status = TaskStatus::NeedPassword;
            entry->wrong_password = user_answered && listing.error().kind() == EngineError::Kind::WrongPassword;
            entry->password_reply = std::move(sender);
            publish_task(*tasks, *entry);
        }
        pump_tasks(tasks);

        PasswordAnswer answer = receiver.receive();
        {
            std::scoped_lock lock(tasks->mutex);
            if (TaskEntry* entry = find_entry(*tasks, id)) {
                entry->password_reply.reset();
                entry->status = TaskStatus::Opening;
                publish_task(*tasks, *entry);
            }
        }
        if (!answer) return tl::make_unexpected(kCancelled);
        options.password = std::move(*answer);
        user_answered = true;
    }
}

TaskOutcome run_extract(const std::shared_ptr<Tasks>& tasks, std::uint64_t id, const ExtractJob& job,
                        JobProgress& progress) {
    const Settings settings = get_settings(tasks->settings());
    const std::optional<std::filesystem::path> dest = settle_destination(*tasks, job, settings);
    if (!dest) return kCancelled;
    {
        std::scoped_lock lock(tasks->mutex);
        TaskEntry* entry = find_entry(*tasks, id);
        if (entry == nullptr) return kCancelled;
        entry->dest = path_text(*dest);
        publish_task(*tasks, *entry);
    }

    auto listing = open_with_passwords(tasks, id, job, progress);
    if (!listing) return listing.error();

    mark_running(*tasks, id, listing->volumes);

    ExtractOptions options;
    options.dest = *dest;
    options.selection = job.indexes;
    options.max_total_bytes = kDefaultMaxBytes;
    options.max_file_bytes = kDefaultMaxBytes;
    options.max_entries = kDefaultMaxEntries;
    options.skip_junk = settings.skip_junk;
    options.test = job.test;
    options.folder_mode = settings.folder_mode;
    options.conflict = settings.conflict;
    auto report = extract_archive(*listing, options, progress);
    if (!report) return error_from_engine(std::move(report.error()));
    return task_result(*report);
}

TaskOutcome run_compress(const std::shared_ptr<Tasks>& tasks, std::uint64_t id, const CompressOptions& options,
                         JobProgress& progress) {
    mark_running(*tasks, id, std::nullopt);
    auto report = compress_job(options, progress);
    if (!report) return error_from_engine(std::move(report.error()));
    return task_result(*report);
}

}  // namespace

void run_task(const std::shared_ptr<Tasks>& tasks, std::uint64_t id) {
    TaskOutcome outcome = kCancelled;
    try {
        std::optional<TaskJob> job;
        std::shared_ptr<JobProgress> progress;
        {
            std::scoped_lock lock(tasks->mutex);
            if (TaskEntry* entry = find_entry(*tasks, id)) {
                job = entry->job;
                progress = entry->progress;
            }
        }
        if (job) {
            if (const auto* extract = std::get_if<ExtractJob>(&*job)) {
                outcome = run_extract(tasks, id, *extract, *progress);
            } else {
                outcome = run_compress(tasks, id, std::get<CompressOptions>(*job), *progress);
            }
        }
    } catch (...) {
        outcome = error_from_panic(std::current_exception());
    }
    finish_task(tasks, id, std::move(outcome));
}

std::string destination_title(Language language, const std::optional<std::string>& preferred) {
    bool chinese = language == Language::Zh;
    if (language == Language::Auto && preferred && preferred->size() >= 2) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        chinese = lower((*preferred)[0]) == 'z' && lower((*preferred)[1]) == 'h';
    }
    return chinese ? "选择解压位置" : "Choose where to extract";
}

std::optional<std::filesystem::path> ask_destination(Tasks& tasks, const std::optional<std::filesystem::path>& start) {
    const Settings settings = get_settings(tasks.settings());
    const std::optional<std::string> preferred =
        settings.language == Language::Auto ? tasks.shell().preferred_language() : std::nullopt;
    std::optional<std::filesystem::path> folder;
    if (start) {
        std::error_code ec;
        if (std::filesystem::is_directory(*start, ec)) folder = start;
    }
    return tasks.shell().pick_folder(destination_title(settings.language, preferred), folder);
}

}  // namespace ravelbox::app
