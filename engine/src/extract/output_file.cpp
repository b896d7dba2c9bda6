#include "extract/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <limits>
#include <vector>

#include "common/safe_paths.h"
#include "common/memory_limit.h"
#include "common/source_reader.h"

namespace ravelbox {

namespace {

constexpr const char* kOriginAttr = "user.xdg.origin.url";
constexpr std::uint32_t kLastNumber = 10000;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string join_rel(std::string_view parent, std::string_view leaf) {
    if (parent.empty()) return std::string(leaf);
    std::string out;
    out.reserve(parent.size() + 1 + leaf.size());
    out.append(parent).append("/").append(leaf);
    return out;
}

// A name for the replacement of an existing file while it is written; short, so that it fits
// wherever the final name fits.
std::string temp_leaf() {
    static std::atomic<std::uint64_t> counter{0};
    return ".ravelbox-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1)) + ".tmp";
}

void set_origin(int fd, const std::optional<std::string>& origin) {
    if (origin) (void)::fsetxattr(fd, kOriginAttr, origin->data(), origin->size(), 0);
}

void unlink_below(const RootDir& root, std::string_view rel) {
    if (auto parent = root.parent_of(rel)) (void)::unlinkat(parent->fd, parent->leaf.c_str(), 0);
}

// The permission bits that a file created with 0666 gets under the process's file-creation mask,
// when the system tells the mask without changing it (reading it through umask() would race with
// other threads that create files). A file whose wanted mode is just that needs no fchmod.
std::optional<mode_t> created_file_mode() {
    static const std::optional<mode_t> mode = []() -> std::optional<mode_t> {
        std::FILE* status = std::fopen("/proc/self/status", "re");
        if (!status) return std::nullopt;
        std::optional<mode_t> found;
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                found = static_cast<mode_t>(0666 & ~mask);
                break;
            }
        }
        std::fclose(status);
        return found;
    }();
    return mode;
}

bool is_top_level(std::string_view rel) { return !rel.empty() && rel.find('/') == std::string_view::npos; }

// The failure of a write at `path` (`rel` below the root). "Not a directory" is most often a
// symbolic link on the way, which the user sees as a folder: the failure then names that link.
EngineError write_error_below(const ExtractContext& ctx, const std::filesystem::path& path, std::string_view rel,
                              IoError err) {
    if (err.kind() == IoKind::NotADirectory)
        if (auto link = ctx.root.first_link(rel)) return EngineError::write(ctx.root.path() / *link, IoError::link_not_followed());
    return EngineError::write(path, std::move(err));
}

bool is_link_not_followed(const EngineError& err) {
    return err.kind() == EngineError::Kind::Write && err.io_error() &&
           err.io_error()->source() == IoError::Source::LinkNotFollowed;
}

}  // namespace

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        discard();
        ctx_ = other.ctx_;
        path_ = std::move(other.path_);
        attrs_ = other.attrs_;
        written_ = other.written_;
        fd_ = std::move(other.fd_);
        rel_ = std::move(other.rel_);
        temp_leaf_ = std::move(other.temp_leaf_);
    }
    return *this;
}

void OutputFile::discard() {
    if (!fd_) return;
    fd_.reset();
    if (temp_leaf_.empty()) {
        unlink_below(ctx_->root, rel_);
    } else {
        unlink_below(ctx_->root, join_rel(rel_parent(rel_), temp_leaf_));
    }
}

void set_current_name(JobProgress& progress, std::string_view name) { progress.set_current(std::string(name)); }

Result<void> check_entry_limit(ExtractContext& ctx) {
    if (ctx.files.load(std::memory_order_relaxed) + ctx.links_deferred.load(std::memory_order_relaxed) < ctx.max_entries)
        return {};
    return tl::unexpected(EngineError::limit_exceeded("more than " + std::to_string(ctx.max_entries) + " files"));
}

namespace {

// Makes the folder `rel` below the root after the folders above it, each remembered in made_dirs
// so that the next file in any of them costs no system call. A missing folder is made inside its
// parent, opened once, instead of walking every component from the root again. Anything but a
// real folder in the way is refused: a symbolic link there would lead the write out of the tree.
// Only the folder asked for counts as made by the job (`requested`); one that came into being as
// the parent of another keeps its own time and mode, even when its entry comes later.
Result<void> make_folder_below(ExtractContext& ctx, const std::string& rel, const std::filesystem::path& folder,
                               bool requested) {
    {
        std::shared_lock lock(ctx.made_dirs_lock);
        if (ctx.made_dirs.contains(rel)) return {};
    }
    auto existing = ctx.root.open_below(rel, O_PATH | O_DIRECTORY);
    if (existing) {
        std::unique_lock lock(ctx.made_dirs_lock);
        ctx.made_dirs.emplace(rel, false);
        return {};
    }
    if (existing.error().kind() != IoKind::NotFound)
        return tl::unexpected(write_error_below(ctx, folder, rel, existing.error()));

    const std::string_view parent = rel_parent(rel);
    UniqueFd parent_fd;
    int at = ctx.root.fd();
    if (!parent.empty()) {
        const std::string parent_rel(parent);
        if (auto above = make_folder_below(ctx, parent_rel, folder, false); !above) return above;
        auto opened = ctx.root.open_below(parent_rel, O_PATH | O_DIRECTORY);
        if (!opened) return tl::unexpected(write_error_below(ctx, folder, parent_rel, opened.error()));
        parent_fd = std::move(*opened);
        at = parent_fd.get();
    }
    const std::string leaf = parent.empty() ? rel : rel.substr(parent.size() + 1);
    const bool made = ::mkdirat(at, leaf.c_str(), 0777) == 0;
    if (!made && errno != EEXIST) return tl::unexpected(EngineError::write(folder, IoError::last_os_error()));
    // What another writer made meanwhile must still be a real folder; a folder of ours gets the origin.
    if (!made || ctx.origin) {
        const int flags = (made ? O_RDONLY : O_PATH) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd;
        do {
            fd = ::openat(at, leaf.c_str(), flags);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            const int err = (errno == ELOOP) ? ENOTDIR : errno;
            return tl::unexpected(write_error_below(ctx, folder, rel, IoError::from_errno(err)));
        }
        const UniqueFd held(fd);
        if (made) set_origin(held.get(), ctx.origin);
    }
    if (made && parent.empty()) {
        auto lock = lock_context(ctx);
        ctx.made_top.insert(leaf);
    }
    std::unique_lock lock(ctx.made_dirs_lock);
    ctx.made_dirs.emplace(rel, made && requested);
    return {};
}

}  // namespace

Result<void> make_parent_dirs(ExtractContext& ctx, const std::filesystem::path& folder) {
    if (!ctx.root.is_open()) return {};
    auto rel = ctx.root.relative(folder);
    if (!rel) return tl::unexpected(EngineError::write(folder, IoError::from_errno(EINVAL)));
    if (rel->empty()) return {};
    return make_folder_below(ctx, *rel, folder, true);
}

Result<std::optional<OutputFile>> create_output_file(ExtractContext& ctx, const ArchiveEntry& entry,
                                                     const std::filesystem::path& path, FileAttrs attrs) {
    if (ctx.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
    set_current_name(ctx.progress, entry.path);
    OutputFile file(ctx, path, attrs);
    if (ctx.test) return std::optional<OutputFile>(std::move(file));

    if (auto limit = check_entry_limit(ctx); !limit) return tl::unexpected(limit.error());
    auto rel = ctx.root.relative(path);
    if (!rel || rel->empty()) return tl::unexpected(EngineError::write(path, IoError::from_errno(EINVAL)));
    const std::string parent_rel(rel_parent(*rel));
    if (!parent_rel.empty()) {
        if (auto dirs = make_parent_dirs(ctx, path.parent_path()); !dirs) return tl::unexpected(dirs.error());
    }

    std::filesystem::path candidate = path;
    std::string crel = *rel;
    for (std::uint32_t n = 2;; ++n) {
        auto fd = ctx.root.open_below(crel, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (fd) {
            if (is_top_level(crel)) {
                auto lock = lock_context(ctx);
                ctx.made_top.insert(crel);
            }
            file.path_ = std::move(candidate);
            file.rel_ = std::move(crel);
            file.fd_ = std::move(*fd);
            return std::optional<OutputFile>(std::move(file));
        }
        if (fd.error().kind() != IoKind::AlreadyExists)
            return tl::unexpected(write_error_below(ctx, candidate, crel, fd.error()));

        bool rename = ctx.plan.conflict == ConflictPolicy::Rename;
        if (ctx.plan.conflict == ConflictPolicy::Overwrite) {
            auto st = ctx.root.lstat_below(crel);
            if (st && S_ISDIR(st->st_mode)) {
                rename = true;  // a folder is never replaced by a file
            } else {
                // The new data goes to a temporary name beside the old file and replaces it only
                // once complete, so a failed or cancelled entry leaves the old file as it was.
                for (int attempt = 0;; ++attempt) {
                    std::string leaf = temp_leaf();
                    auto tmp = ctx.root.open_below(join_rel(parent_rel, leaf), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW,
                                                   0666);
                    if (tmp) {
                        file.path_ = std::move(candidate);
                        file.rel_ = std::move(crel);
                        file.temp_leaf_ = std::move(leaf);
                        file.fd_ = std::move(*tmp);
                        return std::optional<OutputFile>(std::move(file));
                    }
                    if (tmp.error().kind() != IoKind::AlreadyExists || attempt == 100)
                        return tl::unexpected(EngineError::write(candidate, tmp.error()));
                }
            }
        }
        if (!rename) {
            {
                auto lock = lock_context(ctx);
                ++ctx.skipped;
            }
            if (ctx.count_progress) ctx.progress.done.fetch_add(entry.size, std::memory_order_relaxed);
            ctx.progress.add_files_done();
            return std::optional<OutputFile>();
        }
        if (n >= kLastNumber - 1)
            return tl::unexpected(EngineError::other("too many files named like " + lossy_utf8(path.native())));
        candidate = renamed_path(path, n);
        crel = join_rel(parent_rel, candidate.filename().native());
    }
}

Result<void> write_chunk(OutputFile& file, std::span<const std::byte> data) {
    ExtractContext& ctx = *file.ctx_;
    if (ctx.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
    const std::uint64_t k = data.size();
    const std::uint64_t next = saturating_add(file.written_, k);
    if (next > ctx.max_file_bytes)
        return tl::unexpected(EngineError::limit_exceeded("`" + lossy_utf8(file.path_.native()) +
                                                          "` exceeds the single-file limit of " +
                                                          std::to_string(ctx.max_file_bytes) + " bytes"));
    if (saturating_add(ctx.written.load(std::memory_order_relaxed), k) > ctx.max_total_bytes)
        return tl::unexpected(EngineError::limit_exceeded("extracted data exceeds the limit of " +
                                                          std::to_string(ctx.max_total_bytes) + " bytes"));
    ctx.written.fetch_add(k, std::memory_order_relaxed);
    if (file.fd_) {
        const char* p = reinterpret_cast<const char*>(data.data());
        std::size_t left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(file.fd_.get(), p, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                return tl::unexpected(EngineError::write(file.path_, IoError::last_os_error()));
            }
            if (n == 0)
                return tl::unexpected(
                    EngineError::write(file.path_, IoError::message(IoKind::Other, "failed to write whole buffer")));
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    file.written_ = next;
    if (ctx.count_progress) ctx.progress.done.fetch_add(k, std::memory_order_relaxed);
    return {};
}

Result<void> finish_output_file(OutputFile&& file) {
    ExtractContext& ctx = *file.ctx_;
    if (file.fd_) {
        UniqueFd fd = std::move(file.fd_);
        // The attribute goes first: once the mode may deny the owner write access, Linux refuses it.
        set_origin(fd.get(), ctx.origin);
        if (file.attrs_.mtime) {
            const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*file.attrs_.mtime), 0}};
            (void)::futimens(fd.get(), times);
        }
        if (file.attrs_.mode && ((*file.attrs_.mode & 0777) | 0400) != created_file_mode()) {
            const mode_t mode = (*file.attrs_.mode & 0777) | 0400;
            while (::fchmod(fd.get(), mode) != 0 && errno == EINTR) {
            }
        }
        const std::string final_rel = file.rel_;
        const std::string temp_rel = file.temp_leaf_.empty() ? std::string() : join_rel(rel_parent(file.rel_), file.temp_leaf_);
        const std::string& written_rel = temp_rel.empty() ? final_rel : temp_rel;
        // A close that fails may have lost data the file system accepted earlier: the file is not kept.
        if (::close(fd.release()) != 0 && errno != EINTR) {
            const IoError err = IoError::last_os_error();
            unlink_below(ctx.root, written_rel);
            return tl::unexpected(EngineError::write(file.path_, err));
        }
        if (!temp_rel.empty()) {
            auto parent = ctx.root.parent_of(final_rel);
            if (!parent || ::renameat(parent->fd, file.temp_leaf_.c_str(), parent->fd, parent->leaf.c_str()) != 0) {
                const IoError err = parent ? IoError::last_os_error() : parent.error();
                unlink_below(ctx.root, temp_rel);
                return tl::unexpected(EngineError::write(file.path_, err));
            }
        }
    }
    ctx.files.fetch_add(1, std::memory_order_relaxed);
    ctx.bytes.fetch_add(file.written_, std::memory_order_relaxed);
    ctx.progress.add_files_done();
    return {};
}

void drop_output_file(OutputFile&& file) {
    OutputFile dropped(std::move(file));
}

void defer_link(ExtractContext& ctx, std::string_view entry, const std::filesystem::path& path, std::string target) {
    if (ctx.test) return;
    if (!check_entry_limit(ctx)) return;
    auto lock = lock_context(ctx);
    ctx.links.push_back(DeferredLink{path, std::move(target), std::string(entry)});
    ctx.links_deferred.fetch_add(1, std::memory_order_relaxed);
}

void defer_hard_link(ExtractContext& ctx, std::string_view entry, const std::filesystem::path& path,
                     std::string target) {
    if (ctx.test) return;
    if (!check_entry_limit(ctx)) return;
    auto lock = lock_context(ctx);
    ctx.hard_links.push_back(DeferredLink{path, std::move(target), std::string(entry)});
    ctx.links_deferred.fetch_add(1, std::memory_order_relaxed);
}

void push_issue(ExtractContext& ctx, std::string_view path, std::string_view code, std::string detail) {
    auto lock = lock_context(ctx);
    ++ctx.failed;
    if (ctx.issues.size() < kMaxIssues)
        ctx.issues.push_back(JobIssue{std::string(path), std::string(code), std::move(detail)});
}

Result<void> record_failure(ExtractContext& ctx, std::string_view entry, EngineError err) {
    using K = EngineError::Kind;
    bool issue = false;
    switch (err.kind()) {
    case K::Unsupported:
    case K::Corrupt:
    case K::WrongPassword:
    case K::Read: issue = true; break;
    case K::Write: {
        const IoKind kind = err.io_error() ? err.io_error()->kind() : IoKind::Other;
        issue = kind == IoKind::AlreadyExists || kind == IoKind::NotADirectory || kind == IoKind::IsADirectory ||
                kind == IoKind::InvalidInput || kind == IoKind::InvalidFilename;
        break;
    }
    default: break;
    }
    if (!issue) return tl::unexpected(std::move(err));
    // One issue says that a linked folder is not followed; every further entry below it fails
    // the same way and is only counted.
    if (is_link_not_followed(err)) {
        auto lock = lock_context(ctx);
        if (!ctx.links_not_followed.insert(err.path().native()).second) {
            ++ctx.failed;
            return {};
        }
    }
    push_issue(ctx, entry, error_code(err), error_message(err));
    return {};
}

std::size_t copy_buffer_size(std::uint64_t size) {
    if (size == 0) return 65536;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(size, 4096, 262144));
}

Result<CopyOutcome> copy_entry(ExtractContext& ctx, const ArchiveEntry& entry, const std::filesystem::path& path,
                               Reader& reader, std::optional<std::uint64_t> count) {
    return copy_entry(ctx, entry, path, reader, FileWrite{FileAttrs{entry.mtime, entry.mode}, count, {}});
}

Result<CopyOutcome> copy_entry(ExtractContext& ctx, const ArchiveEntry& entry, const std::filesystem::path& path,
                               Reader& reader, const FileWrite& how) {
    auto created = create_output_file(ctx, entry, path, how.attrs);
    if (!created) return tl::unexpected(created.error());
    if (!*created) return CopyOutcome::Skipped;
    OutputFile file = std::move(**created);

    // One buffer per thread, grown to the largest size asked for: files are many and small.
    thread_local std::vector<std::byte> storage;
    const std::size_t size = copy_buffer_size(entry.size);
    if (storage.size() < size) storage.resize(size);
    const std::span<std::byte> buf(storage.data(), size);

    std::optional<std::uint64_t> left = how.count;
    while (!left || *left > 0) {
        const std::size_t want = left ? static_cast<std::size_t>(std::min<std::uint64_t>(*left, size)) : size;
        auto n = reader.read(buf.first(want));
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            if (how.read_failure) return tl::unexpected(how.read_failure(std::move(n.error())));
            if (ctx.progress.cancelled()) return tl::unexpected(EngineError::cancelled());
            if (auto limit = limit_exceeded_of(n.error())) return tl::unexpected(std::move(*limit));
            return tl::unexpected(EngineError::read(n.error()));
        }
        if (*n == 0) {
            // The archive promised more: a file cut short is not passed off as complete.
            if (left) return tl::unexpected(EngineError::read(IoError::unexpected_eof("unexpected end of archive")));
            break;
        }
        if (auto w = write_chunk(file, buf.first(*n)); !w) return tl::unexpected(w.error());
        if (left) *left -= *n;
    }
    // Dropping `file` on any failure above removes what was written: only whole files stay.
    if (auto done = finish_output_file(std::move(file)); !done) return tl::unexpected(done.error());
    return CopyOutcome::Done;
}

Result<void> report_entry_failure(ExtractContext& ctx, IoError err) {
    EngineError e = corrupt_or_cancelled(ctx.progress, std::move(err));
    if (e.kind() == EngineError::Kind::Cancelled) return tl::unexpected(std::move(e));
    push_issue(ctx, "", error_code(e), error_message(e));
    return {};
}

}  // namespace ravelbox
