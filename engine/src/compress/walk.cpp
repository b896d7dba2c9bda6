#include "compress/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/unique_fd.h"
#include "compress/archive_names.h"
#include "common/safe_paths.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

// Checked only every so many items: the flag is read from another thread's cache line.
constexpr std::size_t kCancelStride = 256;

std::string operation_failed(const fs::path& path, const IoError& err) {
    return "IO error for operation on " + lossy_utf8(path.native()) + ": " + err.text();
}

IoResult<std::string> read_link(const fs::path& path) {
    std::string target(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) return tl::unexpected(IoError::last_os_error());
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        if (target.size() >= (std::size_t{1} << 20)) return tl::unexpected(IoError::from_errno(ENAMETOOLONG));
        target.resize(target.size() * 2);
    }
}

struct DirDeleter {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in a folder (without "." and ".."), sorted byte by byte. Links are never followed
// unless `follow` is set (only for an input that is itself a link to a folder).
IoResult<std::vector<std::string>> list_folder(const fs::path& path, bool follow) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd) return tl::unexpected(IoError::last_os_error());
    std::unique_ptr<DIR, DirDeleter> dir(::fdopendir(fd.get()));
    if (!dir) return tl::unexpected(IoError::last_os_error());
    fd.release();
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) return tl::unexpected(IoError::last_os_error());
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class Walker {
public:
    Walker(const WalkSettings& settings, CollectedInputs& out, const JobProgress& progress)
        : settings_(settings), out_(out), progress_(progress) {}

    Result<void> walk(const fs::path& input, std::string top_name) {
        struct stat st {};
        if (::lstat(input.c_str(), &st) != 0) {
            const IoError err = IoError::last_os_error();
            if (auto ok = cancel_point(); !ok) return ok;
            record_issue(out_, input, "unreadable", operation_failed(input, err));
            return {};
        }
        bool follow = false;
        if (S_ISLNK(st.st_mode)) {
            struct stat target {};
            if (::stat(input.c_str(), &target) != 0) {
                // A dangling link given as an input has nothing to collect.
                const IoError err = IoError::last_os_error();
                if (auto ok = cancel_point(); !ok) return ok;
                record_issue(out_, input, "unreadable", operation_failed(input, err));
                return {};
            }
            // A link to a folder chosen as an input stands for that folder: archiving the link
            // alone would lose everything the user meant to keep.
            if (S_ISDIR(target.st_mode)) {
                st = target;
                follow = true;
            }
        }
        if (auto ok = cancel_point(); !ok) return ok;
        if (!add_item(input, top_name, st)) return {};

        struct Level {
            fs::path dir;
            std::string name;
            std::vector<std::string> children;
            std::size_t next = 0;
        };
        std::vector<Level> stack;
        if (auto ok = open_level(stack, input, top_name, follow); !ok) return ok;
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next == level.children.size()) {
                stack.pop_back();
                continue;
            }
            const std::string& child = level.children[level.next++];
            const fs::path path = level.dir / child;
            if (settings_.skip_junk && is_junk_path(std::array{std::string_view(child)})) continue;
            if (is_excluded(child, path)) continue;
            if (auto ok = cancel_point(); !ok) return ok;
            struct stat child_st {};
            if (::lstat(path.c_str(), &child_st) != 0) {
                record_issue(out_, path, "unreadable", operation_failed(path, IoError::last_os_error()));
                continue;
            }
            std::string name = level.name + "/" + nfc_string(child);
            if (!add_item(path, name, child_st) || !S_ISDIR(child_st.st_mode)) continue;
            // `level` may move when the stack grows.
            if (auto ok = open_level(stack, path, std::move(name), false); !ok) return ok;
        }
        return {};
    }

private:
    template <typename Stack>
    Result<void> open_level(Stack& stack, const fs::path& dir, std::string name, bool follow) {
        const auto& item = out_.items.back();
        if (!item.kind.is_folder()) return {};
        auto children = list_folder(dir, follow);
        if (!children) {
            if (auto ok = cancel_point(); !ok) return ok;
            record_issue(out_, dir, "unreadable", operation_failed(dir, children.error()));
            return {};
        }
        stack.push_back({dir, std::move(name), std::move(*children), 0});
        return {};
    }

    Result<void> cancel_point() const {
        if (out_.items.size() % kCancelStride == 0 && progress_.cancelled())
            return tl::unexpected(EngineError::cancelled());
        return {};
    }

    // The job's own output, found by name first so that only look-alikes cost a resolution.
    bool is_excluded(const std::string& file_name, const fs::path& path) const {
        for (const auto& excluded : settings_.exclusions) {
            if (excluded.filename().native() != file_name) continue;
            std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
            if (real && excluded.native() == real.get()) return true;
        }
        return false;
    }

    // Appends the item for one entry; false when the entry was left out with an issue.
    bool add_item(const fs::path& path, const std::string& name, const struct stat& st) {
        CompressItem item;
        if (st.st_mtim.tv_sec >= 0) item.mtime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
        item.source = path;
        item.name = name;
        item.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
        if (S_ISLNK(st.st_mode)) {
            auto target = read_link(path);
            if (!target) {
                record_issue(out_, path, "unreadable", target.error().text());
                return false;
            }
            item.kind.value = InputKind::Link{lossy_utf8(*target)};
            ++out_.files;
        } else if (S_ISDIR(st.st_mode)) {
            item.kind.value = InputKind::Folder{};
            ++out_.dirs;
        } else if (S_ISREG(st.st_mode)) {
            item.kind.value = InputKind::File{};
            item.size = static_cast<std::uint64_t>(st.st_size);
            ++out_.files;
            out_.bytes += item.size;
        } else {
            record_issue(out_, path, "unsupported", "special file");
            return false;
        }
        out_.items.push_back(std::move(item));
        progress_.reached(JobPoint::ItemCollected, out_.items.size());
        return true;
    }

    const WalkSettings& settings_;
    CollectedInputs& out_;
    const JobProgress& progress_;
};

}  // namespace

void record_issue(CollectedInputs& collected, const fs::path& path, std::string code, std::string detail) {
    ++collected.skipped;
    if (collected.issues.size() < kMaxIssues)
        collected.issues.push_back(JobIssue{lossy_utf8(path.native()), std::move(code), std::move(detail)});
}

Result<void> walk_input(const fs::path& input, const WalkSettings& settings,
                        std::unordered_set<std::string>& used_top_names, CollectedInputs& collected,
                        const JobProgress& progress) {
    if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
    const auto last = last_normal_name(input);
    std::string top_name = last ? nfc_string(*last) : std::string{};
    if (top_name.empty()) return tl::unexpected(EngineError::unsupported("cannot archive " + lossy_utf8(input.native())));
    if (!used_top_names.insert(unicode_lower(top_name)).second) {
        for (std::uint32_t n = 2;; ++n) {
            std::string candidate = numbered_name(top_name, n);
            if (used_top_names.insert(unicode_lower(candidate)).second) {
                top_name = std::move(candidate);
                break;
            }
        }
    }
    return Walker(settings, collected, progress).walk(input, std::move(top_name));
}

}  // namespace ravelbox
