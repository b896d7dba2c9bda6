#include "extract/root_dir.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace ravelbox {

namespace {

// openat2 is missing on old kernels and may be filtered in sandboxes; then the path is walked one
// component at a time instead, which gives the same guarantee at a higher cost.
std::atomic<bool> g_openat2_missing{false};

// A symbolic link met on the way means that the path does not lead to a folder of ours.
IoError resolve_error(int err) {
    if (err == ELOOP || err == EXDEV) return IoError::from_errno(ENOTDIR);
    return IoError::from_errno(err);
}

int retry_openat(int dirfd, const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::openat(dirfd, name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

IoResult<RootDir> RootDir::open(const std::filesystem::path& path) {
    RootDir root;
    const int fd = retry_openat(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return tl::unexpected(IoError::last_os_error());
    root.fd_.reset(fd);
    root.path_ = path;
    root.prefix_ = path.native();
    while (root.prefix_.size() > 1 && root.prefix_.back() == '/') root.prefix_.pop_back();
    if (root.prefix_.empty() || root.prefix_.back() != '/') root.prefix_.push_back('/');
    return root;
}

std::optional<std::string> RootDir::relative(const std::filesystem::path& p) const {
    std::string_view s = p.native();
    while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
    if (s.size() + 1 == prefix_.size() && prefix_.starts_with(s)) return std::string();
    if (s.size() <= prefix_.size() || !s.starts_with(prefix_)) return std::nullopt;
    return std::string(s.substr(prefix_.size()));
}

IoResult<UniqueFd> RootDir::open_below(std::string_view rel, int flags, mode_t mode) const {
    flags |= O_CLOEXEC;
    const std::string path = rel.empty() ? std::string(".") : std::string(rel);
    if (!g_openat2_missing.load(std::memory_order_relaxed)) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags);
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd;
        do {
            fd = ::syscall(SYS_openat2, fd_.get(), path.c_str(), &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        if (errno != ENOSYS && errno != EPERM) return tl::unexpected(resolve_error(errno));
        if (errno == ENOSYS) g_openat2_missing.store(true, std::memory_order_relaxed);
        // EPERM may be a sandbox refusing the call, or a real refusal: the walk below tells.
    }

    // Component by component, never following a link.
    UniqueFd held;
    int cur = fd_.get();
    std::string_view rest = rel;
    while (true) {
        const auto slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        if (name.empty() || name == "." || name == "..") {
            if (slash == std::string_view::npos && rel.empty()) {
                const int fd = retry_openat(cur, ".", flags, mode);
                if (fd < 0) return tl::unexpected(IoError::last_os_error());
                return UniqueFd(fd);
            }
            return tl::unexpected(IoError::from_errno(EINVAL));
        }
        if (slash == std::string_view::npos) {
            const int fd = retry_openat(cur, name.c_str(), flags | O_NOFOLLOW, mode);
            if (fd < 0) return tl::unexpected(resolve_error(errno));
            return UniqueFd(fd);
        }
        const int next = retry_openat(cur, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (next < 0) return tl::unexpected(resolve_error(errno));
        held.reset(next);
        cur = next;
        rest = rest.substr(slash + 1);
    }
}

IoResult<ParentDir> RootDir::parent_of(std::string_view rel) const {
    ParentDir parent;
    const auto slash = rel.rfind('/');
    if (slash == std::string_view::npos) {
        parent.fd = fd_.get();
        parent.leaf = std::string(rel);
        return parent;
    }
    auto dir = open_below(rel.substr(0, slash), O_PATH | O_DIRECTORY);
    if (!dir) return tl::unexpected(dir.error());
    parent.owned = std::move(*dir);
    parent.fd = parent.owned.get();
    parent.leaf = std::string(rel.substr(slash + 1));
    return parent;
}

IoResult<struct stat> RootDir::lstat_below(std::string_view rel) const {
    struct stat st {};
    if (rel.empty()) {
        if (::fstat(fd_.get(), &st) != 0) return tl::unexpected(IoError::last_os_error());
        return st;
    }
    auto parent = parent_of(rel);
    if (!parent) return tl::unexpected(parent.error());
    if (::fstatat(parent->fd, parent->leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return tl::unexpected(IoError::last_os_error());
    return st;
}

std::optional<std::string> RootDir::first_link(std::string_view rel) const {
    // Every shorter part was a real folder when it was looked at, so each lookup stays below the root.
    for (std::size_t end = 0; end != std::string_view::npos && end < rel.size();) {
        end = rel.find('/', end + 1);
        const std::string part(rel.substr(0, end));
        struct stat st {};
        if (::fstatat(fd_.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
        if (S_ISLNK(st.st_mode)) return part;
        if (!S_ISDIR(st.st_mode)) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace ravelbox
