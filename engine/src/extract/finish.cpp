#include "extract/finish.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "common/workers.h"
#include "common/safe_paths.h"
#include "extract/plan.h"
#include "extract/output_file.h"

namespace ravelbox {

namespace {

constexpr const char* kOutside = "link points outside of the extracted folder";
constexpr const char* kNotExtracted = "link target was not extracted";
constexpr const char* kUnsafeTarget = "unsafe link target";
constexpr const char* kLinkedFolder = "link is inside a linked folder";
constexpr std::uint32_t kLastNumber = 10000;

// A failed link: the text of its issue.
using LinkResult = tl::expected<void, std::string>;

LinkResult fail(std::string detail) { return tl::unexpected(std::move(detail)); }
LinkResult fail(const EngineError& err) { return tl::unexpected(error_message(err)); }

std::string temp_leaf() {
    static std::atomic<std::uint64_t> counter{0};
    return ".ravelbox-link-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp";
}

// Makes a link at `leaf` in `dir`; gives 0 or the system error.
using MakeLink = std::function<int(int dir, const std::string& leaf)>;

// Tries the link's path and then its numbered forms, as the conflict policy says. Under the
// policy overwrite the link is made under a temporary name and renamed over the old item, so a
// link that cannot be made leaves that item as it was.
LinkResult link_loop(ExtractContext& ctx, const std::filesystem::path& path, const MakeLink& make) {
    const RootDir& root = ctx.root;
    auto rel = root.relative(path);
    if (!rel || rel->empty()) return fail(EngineError::write(path, IoError::from_errno(EINVAL)));
    const std::string parent_rel(rel_parent(*rel));
    auto parent = root.parent_of(*rel);
    if (!parent) return fail(EngineError::write(path, parent.error()));

    std::filesystem::path candidate = path;
    std::string leaf = parent->leaf;
    for (std::uint32_t n = 2;; ++n) {
        const int err = make(parent->fd, leaf);
        if (err == 0) return {};
        if (err != EEXIST) return fail(EngineError::write(candidate, IoError::from_errno(err)));
        if (ctx.plan.conflict == ConflictPolicy::Skip) return {};
        bool rename = ctx.plan.conflict == ConflictPolicy::Rename;
        if (!rename) {
            struct stat st {};
            if (::fstatat(parent->fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                rename = true;  // a folder is never replaced
            } else {
                const std::string tmp = temp_leaf();
                const int made = make(parent->fd, tmp);
                if (made != 0) return fail(EngineError::write(candidate, IoError::from_errno(made)));
                if (::renameat(parent->fd, tmp.c_str(), parent->fd, leaf.c_str()) != 0) {
                    const IoError e = IoError::last_os_error();
                    (void)::unlinkat(parent->fd, tmp.c_str(), 0);
                    return fail(EngineError::write(candidate, e));
                }
                return {};
            }
        }
        if (n >= kLastNumber - 1)
            return fail(EngineError::other("too many files named like " + lossy_utf8(path.native())));
        candidate = renamed_path(path, n);
        leaf = candidate.filename().native();
    }
}

// Copies the regular file at `target_rel` to a new file `leaf` in `dir`: the fallback when the
// file system refuses a hard link. Gives 0 or the system error; a partial copy is removed.
int copy_file_below(const RootDir& root, const std::string& target_rel, int dir, const std::string& leaf) {
    auto in = root.open_below(target_rel, O_RDONLY | O_NOFOLLOW);
    if (!in) return in.error().os_error().value_or(EIO);
    int out_fd;
    do {
        out_fd = ::openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (out_fd < 0 && errno == EINTR);
    if (out_fd < 0) return errno;
    UniqueFd out(out_fd);
    char buf[8192];
    int err = 0;
    while (err == 0) {
        const ssize_t n = ::read(in->get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        for (ssize_t off = 0; off < n && err == 0;) {
            const ssize_t w = ::write(out.get(), buf + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno != EINTR) err = errno;
            } else if (w == 0) {
                err = EIO;
            } else {
                off += w;
            }
        }
    }
    if (::close(out.release()) != 0 && errno != EINTR && err == 0) err = errno;
    if (err != 0) (void)::unlinkat(dir, leaf.c_str(), 0);
    return err;
}

LinkResult make_hard_link(ExtractContext& ctx, const DeferredLink& link) {
    std::vector<std::string_view> components;
    if (split_entry_path(link.target, components)) return fail(kUnsafeTarget);
    // With a selection the shared leading folders are dropped from every path; a target outside
    // them was not extracted, and dropping its first folders would name some other file.
    const ExtractPlan& plan = ctx.plan;
    if (components.size() <= plan.common ||
        !std::equal(plan.common_prefix.begin(), plan.common_prefix.end(), components.begin()))
        return fail(kNotExtracted);
    const auto target = output_path(ctx, components);
    if (!target) return fail(kNotExtracted);
    const auto target_rel = ctx.root.relative(*target);
    if (!target_rel) return fail(kNotExtracted);
    auto st = ctx.root.lstat_below(*target_rel);
    if (!st || !S_ISREG(st->st_mode)) return fail(kNotExtracted);
    auto target_parent = ctx.root.parent_of(*target_rel);
    if (!target_parent) return fail(kNotExtracted);

    if (link.path.has_parent_path()) {
        if (auto made = make_parent_dirs(ctx, link.path.parent_path()); !made) return fail(made.error());
    }
    const int tdir = target_parent->fd;
    const std::string tleaf = target_parent->leaf;
    const RootDir& root = ctx.root;
    const std::string trel = *target_rel;
    return link_loop(ctx, link.path, [&](int dir, const std::string& leaf) {
        if (::linkat(tdir, tleaf.c_str(), dir, leaf.c_str(), 0) == 0) return 0;
        if (errno == EEXIST) return EEXIST;
        return copy_file_below(root, trel, dir, leaf);
    });
}

LinkResult make_symlink(ExtractContext& ctx, const DeferredLink& link) {
    const std::string& target = link.target;
    if (target.empty()) return fail(kOutside);
    // The system cannot hold a zero byte in a link; cutting the target there would make a
    // different link than the one the checks below approved.
    if (target.find('\0') != std::string::npos) return fail(kUnsafeTarget);
    std::string norm = target;
    std::replace(norm.begin(), norm.end(), '\\', '/');
    const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (norm.front() == '/' || (norm.size() >= 2 && is_letter(norm[0]) && norm[1] == ':')) return fail(kOutside);

    if (!link.path.has_parent_path()) return fail(kOutside);
    const std::filesystem::path parent = link.path.parent_path();
    const auto parent_rel = ctx.root.relative(parent);
    if (!parent_rel) return fail(kOutside);
    const std::size_t depth =
        parent_rel->empty() ? 0 : static_cast<std::size_t>(std::count(parent_rel->begin(), parent_rel->end(), '/')) + 1;

    std::size_t up = 0;
    bool ordinary = false;
    std::size_t start = 0;
    while (start <= norm.size()) {
        auto end = norm.find('/', start);
        if (end == std::string::npos) end = norm.size();
        const std::string_view piece = std::string_view(norm).substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (ordinary) return fail(kOutside);
            ++up;
        } else {
            ordinary = true;
        }
    }
    if (up > depth) return fail(kOutside);

    // No folder between the link and the root may itself be a link: the target would then be
    // resolved from somewhere else than the checks above assumed.
    for (std::string_view rel = *parent_rel; !rel.empty(); rel = rel_parent(rel)) {
        auto st = ctx.root.lstat_below(rel);
        if (st && S_ISLNK(st->st_mode)) return fail(kLinkedFolder);
        if (!st && st.error().kind() == IoKind::NotADirectory) return fail(kLinkedFolder);
    }

    if (auto made = make_parent_dirs(ctx, parent); !made) return fail(made.error());
    return link_loop(ctx, link.path, [&](int dir, const std::string& leaf) {
        return ::symlinkat(target.c_str(), dir, leaf.c_str()) == 0 ? 0 : errno;
    });
}

std::size_t component_count(const std::filesystem::path& p) {
    return static_cast<std::size_t>(std::distance(p.begin(), p.end()));
}

void apply_one_dir_attrs(ExtractContext& ctx, const std::filesystem::path& folder, const FileAttrs& attrs) {
    const auto rel = ctx.root.relative(folder);
    if (!rel) return;
    auto fd = ctx.root.open_below(*rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!fd) return;
    if (attrs.mode) {
        const mode_t mode = (*attrs.mode | 0700) & 0777;
        while (::fchmod(fd->get(), mode) != 0 && errno == EINTR) {
        }
    }
    if (attrs.mtime) {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*attrs.mtime), 0}};
        (void)::futimens(fd->get(), times);
    }
}

// Fewer folders than this are done on the calling thread: starting threads would cost more.
constexpr std::size_t kDirsPerWorker = 128;

// Deeper folders first, so that a folder's own time is set after everything inside it changed.
// The folders of one depth are independent of one another and are spread over workers: with
// thousands of folders this end of the job would otherwise run on one thread.
void apply_dir_attrs(ExtractContext& ctx, std::vector<std::pair<std::filesystem::path, FileAttrs>> dirs) {
    std::vector<std::pair<std::size_t, std::size_t>> order;  // (depth, index), deepest first
    order.reserve(dirs.size());
    for (std::size_t i = 0; i < dirs.size(); ++i) order.emplace_back(component_count(dirs[i].first), i);
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t begin = 0; begin < order.size();) {
        std::size_t end = begin;
        while (end < order.size() && order[end].first == order[begin].first) ++end;
        const unsigned workers = worker_count((end - begin) / kDirsPerWorker, processors_for_process());
        std::atomic<std::size_t> next{begin};
        const auto work = [&] {
            for (std::size_t k = next.fetch_add(1); k < end; k = next.fetch_add(1)) {
                auto& [folder, attrs] = dirs[order[k].second];
                apply_one_dir_attrs(ctx, folder, attrs);
                // Freed here, on the workers, rather than all at the end on one thread.
                std::filesystem::path().swap(folder);
            }
        };
        if (workers <= 1) {
            work();
        } else {
            std::vector<std::jthread> threads;
            threads.reserve(workers);
            for (unsigned w = 0; w < workers; ++w) threads.emplace_back(work);
        }
        begin = end;
    }
}

}  // namespace

JobReport finish_extraction(ExtractContext& ctx) {
    std::vector<DeferredLink> hard_links;
    std::vector<DeferredLink> links;
    std::vector<std::pair<std::filesystem::path, FileAttrs>> dirs;
    {
        auto lock = lock_context(ctx);
        hard_links.swap(ctx.hard_links);
        links.swap(ctx.links);
        dirs.swap(ctx.dir_attrs);
    }
    if (ctx.root.is_open()) {
        for (const DeferredLink& link : hard_links)
            if (auto made = make_hard_link(ctx, link); !made) push_issue(ctx, link.entry, "link_failed", made.error());
        for (const DeferredLink& link : links)
            if (auto made = make_symlink(ctx, link); !made) push_issue(ctx, link.entry, "link_failed", made.error());
        apply_dir_attrs(ctx, std::move(dirs));
    }

    JobReport report;
    report.output = ctx.plan.output;
    auto lock = lock_context(ctx);
    report.issues = std::move(ctx.issues);
    report.files = ctx.files;
    report.dirs = ctx.dirs;
    report.bytes = ctx.bytes;
    report.skipped = ctx.skipped;
    report.failed = ctx.failed;
    return report;
}

}  // namespace ravelbox
