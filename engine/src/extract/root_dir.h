// The extraction root as an open folder, and file-system calls that resolve a relative path below
// it without ever following a symbolic link. Whatever an archive (or anyone else) placed inside the
// destination, a later write can then never land outside of it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ravelbox/error.h"
#include "common/path_text.h"
#include "common/unique_fd.h"

namespace ravelbox {

// A folder of the tree below the root, open for use as the base of the *at calls, and the last
// component of the path that was resolved.
struct ParentDir {
    UniqueFd owned;  // empty when the parent is the root itself
    int fd = -1;
    std::string leaf;
};

class RootDir {
public:
    RootDir() = default;
    // Opens an existing folder (following links in `path` itself: the caller chose it).
    static IoResult<RootDir> open(const std::filesystem::path& path);

    bool is_open() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }
    const std::filesystem::path& path() const { return path_; }

    // The part of `p` below the root, "a/b/c", or nothing when `p` is not below it. The root itself
    // gives the empty text. Only lexical: output paths are built as root joined with components.
    std::optional<std::string> relative(const std::filesystem::path& p) const;

    // openat of `rel` below the root; no component, the last included, may be a symbolic link.
    // A link on the way fails with ELOOP.
    IoResult<UniqueFd> open_below(std::string_view rel, int flags, mode_t mode = 0) const;
    // The folder holding `rel` (opened with O_PATH) and rel's last component.
    IoResult<ParentDir> parent_of(std::string_view rel) const;
    // lstat of `rel`.
    IoResult<struct stat> lstat_below(std::string_view rel) const;
    // The first leading part of `rel` ("a", "a/b", ..., rel itself) that is a symbolic link, when
    // one is; for telling the user why a path below the root could not be used.
    std::optional<std::string> first_link(std::string_view rel) const;

private:
    UniqueFd fd_;
    std::filesystem::path path_;
    std::string prefix_;  // the root's text with one trailing "/"
};

}  // namespace ravelbox
