// Checks shared by the hostile-input tests: what a job left outside its destination, and what
// inside the destination leads out of it (symbolic links that resolve elsewhere, hard links that
// share a file with something outside).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "ravelbox/error.h"
#include "ravelbox/extract.h"

namespace ravelbox {

inline void PrintTo(const JobIssue& issue, std::ostream* out) {
    *out << "{\"" << issue.path << "\", " << issue.code << ", \"" << issue.detail << "\"}";
}

}  // namespace ravelbox

namespace ravelbox::test {

// One item of a folder tree as far as an escape could change it.
struct ItemState {
    mode_t mode = 0;
    off_t size = 0;
    std::int64_t mtime_ns = 0;
    ino_t inode = 0;
    nlink_t links = 0;
    bool operator==(const ItemState&) const = default;
};

using TreeState = std::map<std::string, ItemState>;

// The names that differ between two states: added, removed or changed.
inline std::vector<std::string> changed_names(const TreeState& before, const TreeState& after) {
    std::vector<std::string> out;
    for (const auto& [name, state] : after) {
        const auto it = before.find(name);
        if (it == before.end()) out.push_back("added " + name);
        else if (!(it->second == state)) out.push_back("changed " + name);
    }
    for (const auto& [name, state] : before)
        if (!after.contains(name)) out.push_back("removed " + name);
    return out;
}

// Everything below `root` (the root itself included), except the subtree at `skip`: relative name
// to state. Symbolic links are recorded, not followed.
inline TreeState tree_state(const std::filesystem::path& root, const std::filesystem::path& skip) {
    namespace fs = std::filesystem;
    TreeState out;
    std::error_code ec;
    auto record = [&](const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return;
        out[p.lexically_relative(root).native()] =
            ItemState{st.st_mode, S_ISDIR(st.st_mode) ? 0 : st.st_size,
                      S_ISDIR(st.st_mode) ? 0 : st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec, st.st_ino,
                      S_ISDIR(st.st_mode) ? 0 : st.st_nlink};
    };
    record(root);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->path() == skip) {
            it.disable_recursion_pending();
            continue;
        }
        record(it->path());
    }
    return out;
}

inline bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
    const auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
    return !rel.empty() && *rel.begin() != "..";
}

// What inside `dest` leads out of it: a symbolic link whose target, read from where the link
// stands (its folder's real path), lies outside `dest`; a file with more names than `dest` holds
// (a hard link shared with something outside). Gives one line per finding.
inline std::vector<std::string> escapes_in(const std::filesystem::path& dest) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dest, ec))) return found;
    const fs::path real_dest = fs::canonical(dest, ec);
    if (ec) return {"destination cannot be resolved: " + dest.native()};
    std::map<ino_t, std::pair<nlink_t, std::size_t>> names_of;  // inode: links, names seen in dest
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            const fs::path target = fs::read_symlink(it->path(), ec);
            if (ec) continue;
            const fs::path folder = fs::canonical(it->path().parent_path(), ec);
            if (ec) continue;
            const fs::path resolved = target.is_absolute() ? target : folder / target;
            if (!is_within(resolved, real_dest))
                found.push_back("link " + it->path().native() + " -> " + target.native());
        } else if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            auto& [links, seen] = names_of[st.st_ino];
            links = st.st_nlink;
            ++seen;
        }
    }
    for (const auto& [inode, counts] : names_of)
        if (counts.second != counts.first)
            found.push_back("inode " + std::to_string(inode) + " has " + std::to_string(counts.first) +
                            " names, " + std::to_string(counts.second) + " of them inside");
    return found;
}

// Sum and largest size of the regular files below `dest`.
struct WrittenBytes {
    std::uint64_t total = 0;
    std::uint64_t largest = 0;
    std::uint64_t files = 0;
};

inline WrittenBytes written_bytes(const std::filesystem::path& dest) {
    namespace fs = std::filesystem;
    WrittenBytes out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dest, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const auto size = static_cast<std::uint64_t>(st.st_size);
        out.total += size;
        out.largest = std::max(out.largest, size);
        ++out.files;
    }
    return out;
}

// Removes a tree that an extraction made, whatever modes it gave its folders.
inline void remove_tree(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return;
    if (fs::is_directory(fs::symlink_status(root, ec)))
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add | fs::perm_options::nofollow, ec);
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(root, ec);
}

// A failure must say what went wrong: a code and a message, both non-empty.
inline ::testing::AssertionResult well_formed(const EngineError& err) {
    const auto code = error_code(err);
    const auto message = error_message(err);
    if (code.empty() || message.empty())
        return ::testing::AssertionFailure() << "error without code or message: code=\"" << code << "\" message=\""
                                             << message << "\"";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult well_formed(const JobReport& report) {
    if (report.issues.size() > kMaxIssues)
        return ::testing::AssertionFailure() << report.issues.size() << " issues kept";
    if (report.failed < report.issues.size())
        return ::testing::AssertionFailure() << "failed=" << report.failed << " below " << report.issues.size();
    for (const auto& issue : report.issues)
        if (issue.code.empty())
            return ::testing::AssertionFailure() << "issue without code for \"" << issue.path << "\"";
    return ::testing::AssertionSuccess();
}

}  // namespace ravelbox::test
