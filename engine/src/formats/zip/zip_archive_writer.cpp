/*
 * Writes the job's items as ZIP entries in list order, either one at a time or with small files
 * compressed by a pool. The worker count comes from the total input size, and two or more workers
 * select the pooled path. There the job's thread still does the reading and the archive writing:
 * it submits whole files, queues folders and links between them, and writes the oldest entry
 * first. A file too large for a worker empties that queue before it is streamed. A file that
 * cannot be opened is left out, while a later read, pack or write failure ends the job before the
 * archive is finished.
 */
#include "formats/zip/zip_archive_writer.h"

#include <algorithm>
#include <array>
#include <deque>

#include "codecs/encoder_levels.h"
#include "common/unicode_space.h"
#include "formats/zip/zip_entry_options.h"
#include "formats/zip/zip_pack_pool.h"
#include "formats/zip/zip_request_method.h"
#include "formats/zip/zip_writer.h"

namespace ravelbox {
namespace {

// An I/O error takes precedence; the text is used only when there is none.
EngineError writer_error(ZipWriteFailure failure) {
    if (failure.io) return EngineError::io(std::move(*failure.io));
    return EngineError::other(std::move(failure.text));
}

bool ends_with_separator(std::string_view name) {
    return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// Reads the next piece of an opened input into `buffer`: the file itself, not the walked size, so
// an entry holds exactly the bytes the file has now. 0 at its end.
Result<std::size_t> read_piece(WriteInput& input, InputReader& reader) {
    // Every call overwrites the same shared buffer, so a piece must be written or copied before
    // the next one is read.
    auto n = input_reader_read_current(reader, input.buffer);
    if (!n) return tl::unexpected(EngineError::io(std::move(n.error())));
    return *n;
}

// Streams the rest of an opened input into the writer's current entry.
Result<void> copy_rest(WriteInput& input, InputReader& reader, ZipWriter& writer) {
    for (;;) {
        auto n = read_piece(input, reader);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return {};
        if (auto r = writer.write(std::span(input.buffer).first(*n)); !r) return tl::unexpected(writer_error(r.error()));
    }
}

Result<ZipEntryOptions> folder_settings(const CompressOptions& options, const CompressItem& item) {
    auto settings = zip_entry_options(options, item, std::nullopt);
    // The item's mode holds only the 07777 bits, so the directory type is added here: 0700 becomes
    // 040700. The job's password is not passed on for folders.
    if (settings) settings->permissions = settings->permissions ? *settings->permissions | 040000 : 040755;
    return settings;
}

// Unlike a folder, a link gets the job's password, as files do. The symlink type is added to its
// mode, so 0777 becomes 0120777.
Result<ZipEntryOptions> link_settings(const CompressOptions& options, const CompressItem& item,
                                      const std::optional<Password>& password) {
    auto settings = zip_entry_options(options, item, password);
    if (settings) settings->permissions = settings->permissions ? *settings->permissions | 0120000 : 0120777;
    return settings;
}

// Item names carry no trailing slash, while ZIP marks a folder by one: "docs" becomes "docs/".
std::string folder_name(const CompressItem& item) {
    return ends_with_separator(item.name) ? item.name : item.name + "/";
}

// Entries waiting to be written in item order: files compressed by the pool, and the folders and
// links between them.
class PendingEntries {
public:
    // The queue may hold four entries per worker, so 2 workers allow 8.
    PendingEntries(ZipWriter& writer, JobProgress& progress, unsigned workers)
        : writer_(writer), progress_(progress), pool_(workers), max_queued_(4 * std::size_t{workers}) {}

    void add_file(const CompressItem& item, ZipEntryOptions settings, std::vector<std::byte> data) {
        held_ += data.size();
        // The entry keeps its own copy of the settings and the data's size, so it must be built
        // before both are moved into the pool.
        Entry entry{&item, settings, {}, data.size()};
        entry.job = pool_.submit(std::move(data), std::move(settings));
        entries_.push_back(std::move(entry));
    }
    // The empty job handle marks an entry with nothing to collect from the pool. The queue bounds
    // are not checked here but when the next small file asks for room.
    void add_other(const CompressItem& item, ZipEntryOptions settings) {
        entries_.push_back(Entry{&item, std::move(settings), {}, 0});
    }
    // Writes out entries until what is held fits the memory bound and the queue its length.
    Result<void> make_room(std::uint64_t incoming) {
        // With 60 MiB held and 5 MiB incoming, 65 exceeds the 64 MiB bound and the oldest entry is
        // written first. An empty queue ends the loop whatever the incoming size.
        while (!entries_.empty() && (held_ + incoming > kZipWorkerMemory || entries_.size() >= max_queued_))
            if (auto r = write_oldest(); !r) return r;
        return {};
    }
    Result<void> drain() {
        while (!entries_.empty())
            if (auto r = write_oldest(); !r) return r;
        return {};
    }

private:
    struct Entry {
        // Points into the job's item list, which must stay unchanged while entries are queued.
        const CompressItem* item;
        ZipEntryOptions settings;
        ZipPackPool::Handle job;
        // The bytes really read, which may differ from the walked size; the same number is added
        // to and taken off the held total.
        std::uint64_t size;
    };

    // Takes results in queue order, so the archive's order does not depend on which worker is done
    // first.
    Result<void> write_oldest() {
        Entry entry = std::move(entries_.front());
        entries_.pop_front();
        const CompressItem& item = *entry.item;
        if (entry.job) {
            auto packed = pool_.take(entry.job);
            held_ -= entry.size;
            if (!packed) return tl::unexpected(writer_error(packed.error()));
            if (auto r = writer_.add_packed(item.name, entry.settings, std::move(*packed)); !r)
                return tl::unexpected(writer_error(r.error()));
            // Files and links count as done once written; folders are not counted, here or on the
            // sequential path.
            progress_.add_files_done();
        } else if (item.kind.is_folder()) {
            if (auto r = writer_.add_folder(folder_name(item), entry.settings); !r)
                return tl::unexpected(writer_error(r.error()));
        } else if (const auto* link = item.kind.link()) {
            if (auto r = writer_.add_link(item.name, link->target, entry.settings); !r)
                return tl::unexpected(writer_error(r.error()));
            progress_.add_files_done();
        }
        return {};
    }

    ZipWriter& writer_;
    JobProgress& progress_;
    // Declared before the queue, so when an error returns early the remaining handles are
    // destroyed before the pool.
    ZipPackPool pool_;
    std::size_t max_queued_;
    std::deque<Entry> entries_;
    std::uint64_t held_ = 0;
};

// One file through the job's thread: streamed into the writer.
Result<void> stream_file(WriteInput& input, const CompressItem& item, InputReader& reader,
                         const ZipEntryOptions& settings, ZipWriter& writer, std::span<const std::byte> head) {
    // This is the walked size; the data that follows runs to the file's present end and may be
    // longer or shorter.
    if (auto r = writer.start_file(item.name, settings, item.size); !r) return tl::unexpected(writer_error(r.error()));
    // Bytes already taken from the reader, which now stands just behind them, so they have to go
    // first.
    if (!head.empty())
        if (auto r = writer.write(head); !r) return tl::unexpected(writer_error(r.error()));
    if (auto r = copy_rest(input, reader, writer); !r) return r;
    input.progress->add_files_done();
    return {};
}

Result<void> encode_sequential(WriteInput& input, ZipWriter& writer) {
    const CompressOptions& options = *input.options;
    JobProgress& progress = *input.progress;
    for (const CompressItem& item : *input.items) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        progress.set_current(item.name);
        if (item.kind.is_file()) {
            auto reader = open_input(input, item);
            // The failed open has already recorded the issue and counted the file as skipped and
            // done.
            if (!reader) continue;
            auto settings = zip_entry_options(options, item, input.password);
            if (!settings) return tl::unexpected(settings.error());
            if (auto r = stream_file(input, item, *reader, *settings, writer, {}); !r) return r;
        } else if (item.kind.is_folder()) {
            auto settings = folder_settings(options, item);
            if (!settings) return tl::unexpected(settings.error());
            if (auto r = writer.add_folder(folder_name(item), *settings); !r) return tl::unexpected(writer_error(r.error()));
        } else if (const auto* link = item.kind.link()) {
            auto settings = link_settings(options, item, input.password);
            if (!settings) return tl::unexpected(settings.error());
            if (auto r = writer.add_link(item.name, link->target, *settings); !r)
                return tl::unexpected(writer_error(r.error()));
            progress.add_files_done();
        }
    }
    return {};
}

Result<void> encode_parallel(WriteInput& input, ZipWriter& writer, unsigned workers) {
    const CompressOptions& options = *input.options;
    JobProgress& progress = *input.progress;
    PendingEntries pending(writer, progress, workers);
    for (const CompressItem& item : *input.items) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        progress.set_current(item.name);
        if (item.kind.is_file()) {
            auto reader = open_input(input, item);
            if (!reader) continue;
            auto settings = zip_entry_options(options, item, input.password);
            if (!settings) return tl::unexpected(settings.error());
            std::vector<std::byte> data;
            // A file of exactly the limit, 6 MiB, is streamed.
            bool whole = item.size < kZipWorkerEntryLimit;
            if (whole) {
                // Room is made before reading, so this file's data is not added on top of a full
                // queue.
                if (auto r = pending.make_room(item.size); !r) return r;
                // Read it whole for a worker; a file that grew past the limit since the walk goes
                // through the job's thread instead, after what is queued.
                data.reserve(item.size);
                for (;;) {
                    auto n = read_piece(input, *reader);
                    if (!n) return tl::unexpected(n.error());
                    if (*n == 0) break;
                    data.insert(data.end(), input.buffer.begin(), input.buffer.begin() + static_cast<std::ptrdiff_t>(*n));
                    // A file listed at 5 MiB that now has 8 stops here once 6 MiB are read. Those
                    // bytes become the head of the streamed entry, and the same reader supplies
                    // the other 2 MiB.
                    if (data.size() >= kZipWorkerEntryLimit) {
                        whole = false;
                        break;
                    }
                }
            }
            if (whole) {
                pending.add_file(item, std::move(*settings), std::move(data));
                continue;
            }
            // Streaming writes straight to the archive, so earlier entries must be out first or
            // the order would change.
            if (auto r = pending.drain(); !r) return r;
            if (auto r = stream_file(input, item, *reader, *settings, writer, data); !r) return r;
        } else if (item.kind.is_folder()) {
            auto settings = folder_settings(options, item);
            if (!settings) return tl::unexpected(settings.error());
            // Queued even though nothing needs compressing, because files before it may still be
            // waiting.
            pending.add_other(item, std::move(*settings));
        } else if (item.kind.link()) {
            auto settings = link_settings(options, item, input.password);
            if (!settings) return tl::unexpected(settings.error());
            pending.add_other(item, std::move(*settings));
        }
    }
    // Entries still queued after the last item are written here; without this they would be
    // missing from the archive.
    return pending.drain();
}

Result<void> check_zip_request(const CompressOptions& options) {
    if (options.password && !options.password->empty()) {
        // The cast matters where char is signed: byte 0xC3 would be negative there and never reach
        // 0x80. An empty password skips the check.
        for (const char c : options.password->view())
            if (static_cast<unsigned char>(c) >= 0x80)
                return tl::unexpected(EngineError::unsupported("zip passwords must be ASCII, use 7z"));
    }
    if (options.zip_method) {
        const std::string method(trim_unicode_space(*options.zip_method));
        // A method of nothing but spaces counts as no choice.
        if (!method.empty()) {
            const std::uint8_t code = parse_zip_method(method);
            if (code == kZipDeflate64 || code == kZipLzma)
                return tl::unexpected(EngineError::unsupported("zip compression method " + method +
                                                               " is supported for reading only"));
            if (code == kNoZipMethod)
                return tl::unexpected(EngineError::unsupported("unknown zip compression method: " + method));
        }
    }
    return {};
}

Result<void> write_zip(WriteInput& input, BufferedOutput& out) {
    return write_zip_with_workers(input, out, zip_entry_workers(input.total));
}

constexpr std::array kZipTargets{CompressTarget::Zip};

}  // namespace

// Constant initialization makes this usable even while other files' static objects are being set
// up.
constinit const FormatWriter kZipFormatWriter{kZipTargets, /*takes_password=*/true, check_zip_request, write_zip};

unsigned zip_entry_workers(std::uint64_t total) {
    // Each worker holds about one deflate state and one entry's input and output.
    return encoder_threads(total, 1'048'576, 2 * kZipWorkerEntryLimit);
}

// A count of 0 or 1 takes the sequential path. The writer is finished only after every entry
// succeeded.
Result<void> write_zip_with_workers(WriteInput& input, BufferedOutput& out, unsigned workers) {
    ZipWriter writer(out);
    auto written = workers >= 2 ? encode_parallel(input, writer, workers) : encode_sequential(input, writer);
    if (!written) return written;
    if (auto r = writer.finish(); !r) return tl::unexpected(writer_error(r.error()));
    return {};
}

}  // namespace ravelbox
