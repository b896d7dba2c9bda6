#include "formats/sevenz/sevenz_extract.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "common/workers.h"
#include "formats/sevenz/sevenz_block.h"
#include "formats/sevenz/sevenz_parsed.h"
#include "formats/sevenz/sevenz_reader.h"
#include "common/source.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxLinkTarget = 4096;

// What all workers of one job see; owned by the calling thread, which outlives them.
struct WorkerShared {
    WorkerShared(const ExtractRequest& in_, EntrySink& sink_, const SevenzArchive& archive_, SevenzKeyCache& keys_)
        : in(in_), sink(sink_), archive(archive_), keys(keys_) {}

    const ExtractRequest& in;
    EntrySink& sink;
    const SevenzArchive& archive;
    std::vector<const ArchiveEntry*> entries;      // by 7z file number
    std::vector<std::optional<fs::path>> slots;    // by 7z file number: where a worker writes it
    std::vector<std::size_t> blocks;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    const Password* password = nullptr;
    bool password_given = false;
    unsigned decoder_threads = 1;
    SevenzKeyCache& keys;  // the header's keys too: one derivation serves header and data

    std::mutex error_lock;
    std::optional<EngineError> first_error;

    void fail(EngineError err) {
        stop = true;
        std::scoped_lock lock(error_lock);
        if (!first_error) first_error = std::move(err);
    }
};

// The data of a file that has none.
class NoData final : public Reader {
public:
    IoResult<std::size_t> read(std::span<std::byte>) override { return std::size_t{0}; }
};

bool same_password(const std::optional<Password>& kept, const Password* given) {
    if (!kept || !given) return !kept && !given;
    return kept->view() == given->view();
}

bool is_issue_kind(const EngineError& err) {
    using K = EngineError::Kind;
    return err.kind() == K::Unsupported || err.kind() == K::Corrupt || err.kind() == K::WrongPassword ||
           err.kind() == K::Read;
}

// A failed read of a file's data: the 7z reader's own view of it when it has one.
EngineError read_failure(const WorkerShared& s, const SevenzFileReader& data, IoError err) {
    if (s.in.progress.cancelled()) return EngineError::cancelled();
    if (data.failure()) return sevenz_error(*data.failure(), s.password_given);
    return EngineError::read(std::move(err));
}

Result<void> extract_link(WorkerShared& s, const ArchiveEntry& entry, const fs::path& path, SevenzFileReader& data) {
    std::array<std::byte, kMaxLinkTarget> buf{};
    auto n = data.read_up_to(buf);
    if (!n) return tl::unexpected(read_failure(s, data, n.error()));
    s.sink.defer_symlink(entry.path, path, lossy_utf8(as_chars(std::span(buf).first(*n))));
    return {};
}

Result<void> extract_file(WorkerShared& s, const ArchiveEntry& entry, const fs::path& path, SevenzFileReader& data) {
    // The end is reported only after the file's CRC matched, so the file is finished whole; a
    // damaged file is never left behind. When the policy skip keeps an existing file, the block
    // reader drains the data.
    const FileWrite how{FileAttrs{entry.mtime, entry.mode}, std::nullopt,
                        [&s, &data](IoError err) { return read_failure(s, data, std::move(err)); }};
    auto written = s.sink.write_file(entry, path, data, how);
    if (!written) return tl::unexpected(written.error());
    return {};
}

void run_block(WorkerShared& s, ByteSource& source, SevenzCoderPool& pool, std::size_t block) {
    const SevenzArchive& archive = s.archive;
    const std::size_t first = archive.folder_first_file[block];
    // The highest selected file of the block: decoding stops after it.
    std::optional<std::size_t> last;
    std::vector<std::size_t> selected;
    for (std::size_t i = first; i < archive.files.size(); ++i) {
        const SevenzFile& f = archive.files[i];
        if (f.has_stream && (!f.folder || *f.folder != block)) break;
        if (f.has_stream && s.slots[i]) {
            last = i;
            selected.push_back(i);
        }
    }
    if (!last) return;

    SevenzDecodeOptions options{s.password, &s.keys, &s.in.progress, s.decoder_threads};
    options.pool = &pool;
    std::optional<std::size_t> reached;  // the file the decoder last handed over
    bool fatal = false;
    auto decoded = decode_sevenz_block(archive, block, source, options, [&](std::size_t index, SevenzFileReader& data) {
        if (index > *last) return SevenzAnswer::Stop;
        reached = index;
        if (!s.slots[index]) return SevenzAnswer::Continue;
        const ArchiveEntry& entry = *s.entries[index];
        const fs::path& path = *s.slots[index];
        Result<void> outcome = entry.kind == EntryKind::Symlink ? extract_link(s, entry, path, data)
                                                                : extract_file(s, entry, path, data);
        if (outcome) return SevenzAnswer::Continue;
        if (auto recorded = s.sink.entry_failed(entry.path, std::move(outcome.error())); !recorded) {
            s.fail(std::move(recorded.error()));
            fatal = true;
            return SevenzAnswer::Fail;
        }
        return SevenzAnswer::Continue;  // a broken block ends on its own: the reader holds the failure
    });
    if (decoded || fatal) return;
    EngineError err = sevenz_error(decoded.error(), s.password_given);
    if (!is_issue_kind(err)) {
        s.fail(std::move(err));
        return;
    }
    // The block is lost from where it broke: every selected file the decoder had not finished gets
    // an issue of its own (the one it broke in already has one), and none of them is written.
    for (std::size_t index : selected) {
        if (reached && index <= *reached) continue;
        s.sink.add_issue(s.entries[index]->path, error_code(err), error_message(err));
    }
}

void worker(WorkerShared& s, ByteSource& source) {
    SevenzCoderPool pool;
    while (!s.stop) {
        const std::size_t i = s.next.fetch_add(1);
        if (i >= s.blocks.size()) return;
        run_block(s, source, pool, s.blocks[i]);
    }
}

// Files without data and folders are made on the calling thread; the rest get output slots.
Result<void> plan_entries(WorkerShared& s) {
    EntrySink& sink = s.sink;
    for (const ArchiveEntry& entry : s.in.entries) {
        const auto path = destination_path(sink, entry);
        if (!path) continue;
        const SevenzFile& file = s.archive.files[static_cast<std::size_t>(entry.index)];
        Result<void> outcome;
        if ((entry.kind == EntryKind::File || entry.kind == EntryKind::Symlink) && file.has_stream) {
            s.slots[static_cast<std::size_t>(entry.index)] = *path;
            continue;
        }
        if (entry.kind == EntryKind::File) {
            // A file without data: made empty.
            NoData none;
            auto made = sink.write_file(entry, *path, none, FileWrite{{entry.mtime, entry.mode}, 0, {}});
            if (!made) outcome = tl::unexpected(made.error());
        } else if (entry.kind == EntryKind::Dir) {
            outcome = sink.make_folder(*path, FileAttrs{entry.mtime, entry.mode});
        } else {
            sink.add_issue(entry.path, "unsupported", "special file");
        }
        if (!outcome)
            if (auto recorded = sink.entry_failed(entry.path, std::move(outcome.error())); !recorded) return recorded;
    }
    return {};
}

}  // namespace

SevenzWorkerPlan sevenz_worker_plan(std::size_t blocks, unsigned processors) {
    SevenzWorkerPlan plan;
    if (blocks >= 2) {
        plan.workers = worker_count(blocks, processors);
        plan.decoder_threads = 1;
    } else {
        plan.workers = 1;
        plan.decoder_threads = worker_count(UINT64_MAX, processors);
    }
    return plan;
}

Result<void> extract_sevenz(const ExtractRequest& in, EntrySink& sink) {
    const Password* password = in.password && !in.password->empty() ? &*in.password : nullptr;
    auto first_source = open_source(in.source);
    if (!first_source) return tl::unexpected(EngineError::io(first_source.error()));
    // The header and keys the listing kept, when they were made with this password; otherwise the
    // header is read (and any key derived) again.
    const auto* kept = dynamic_cast<const SevenzParsedArchive*>(in.parsed);
    if (kept && !same_password(kept->password, password)) kept = nullptr;
    std::shared_ptr<SevenzKeyCache> keys = kept ? kept->keys : std::make_shared<SevenzKeyCache>();
    std::optional<SevenzArchive> read_here;
    if (!kept) {
        SevenzDecodeOptions header_options{password, keys.get(), &in.progress, 1};
        auto read = read_sevenz_archive(**first_source, header_options);
        if (!read) return tl::unexpected(sevenz_error(read.error(), password != nullptr));
        read_here = std::move(*read);
    }
    const SevenzArchive* archive = kept ? &kept->archive : &*read_here;
    if (archive->files.size() != in.entries.size())
        return tl::unexpected(EngineError::corrupt("archive changed while it was open"));

    WorkerShared s(in, sink, *archive, *keys);
    s.password = password;
    s.password_given = password != nullptr;
    s.entries.assign(archive->files.size(), nullptr);
    for (const ArchiveEntry& entry : in.entries) {
        if (entry.index >= s.entries.size() || s.entries[entry.index])
            return tl::unexpected(EngineError::corrupt("archive changed while it was open"));
        s.entries[entry.index] = &entry;
    }
    s.slots.assign(archive->files.size(), std::nullopt);
    if (auto planned = plan_entries(s); !planned) return planned;

    std::vector<bool> wanted(archive->folders.size(), false);
    for (std::size_t i = 0; i < archive->files.size(); ++i)
        if (s.slots[i] && archive->files[i].folder) wanted[*archive->files[i].folder] = true;
    for (std::size_t b = 0; b < wanted.size(); ++b)
        if (wanted[b]) s.blocks.push_back(b);
    if (s.blocks.empty()) return {};

    const SevenzWorkerPlan plan = sevenz_worker_plan(s.blocks.size(), processors_for_process());
    s.decoder_threads = plan.decoder_threads;
    if (plan.workers == 1) {
        worker(s, **first_source);
    } else {
        std::vector<std::unique_ptr<ByteSource>> sources;
        sources.push_back(std::move(*first_source));
        for (unsigned w = 1; w < plan.workers; ++w) {
            auto more = open_source(in.source);
            if (!more) return tl::unexpected(EngineError::io(more.error()));
            sources.push_back(std::move(*more));
        }
        std::vector<std::jthread> threads;
        threads.reserve(sources.size());
        for (auto& source : sources) threads.emplace_back([&s, &source] { worker(s, *source); });
        threads.clear();  // joins every worker before the shared state goes away
    }
    if (s.first_error) return tl::unexpected(std::move(*s.first_error));
    return {};
}

}  // namespace ravelbox
