// What an extracted tree holds, for comparing our output with what a reference tool extracted from
// the same archive: each item's kind, bytes or link target, permission bits and time, and which
// files are hard links of one another.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "support/test_support.h"

namespace ravelbox::test {

struct TreeItem {
    char kind = '?';        // f, d, l
    std::string content;    // a file's bytes, a link's target
    mode_t mode = 0;        // permission bits (not for links)
    std::int64_t mtime = 0; // files and folders
    std::string link_group; // the first path of the same inode, for files with more than one name
    bool operator==(const TreeItem&) const = default;
};

using Tree = std::map<std::string, TreeItem>;

struct SnapshotOptions {
    bool folder_times = true;
    bool modes = true;
    bool link_groups = true;
    bool file_times = true;  // false where the archive stores none and both sides write "now"
};

inline Tree snapshot(const std::filesystem::path& root, SnapshotOptions options = {}) {
    Tree tree;
    std::map<std::pair<dev_t, ino_t>, std::string> first_name;
    std::vector<std::string> names;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it)
        names.push_back(it->path().lexically_relative(root).native());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto path = root / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        TreeItem item;
        if (S_ISLNK(st.st_mode)) {
            item.kind = 'l';
            item.content = std::filesystem::read_symlink(path).native();
        } else if (S_ISDIR(st.st_mode)) {
            item.kind = 'd';
            item.mode = options.modes ? (st.st_mode & 0777) : 0;
            item.mtime = options.folder_times ? st.st_mtim.tv_sec : 0;
        } else {
            item.kind = 'f';
            item.content = read_file(path);
            item.mode = options.modes ? (st.st_mode & 0777) : 0;
            item.mtime = options.file_times ? st.st_mtim.tv_sec : 0;
            if (options.link_groups && st.st_nlink > 1) {
                auto [at, fresh] = first_name.emplace(std::pair{st.st_dev, st.st_ino}, name);
                item.link_group = at->second;
            }
        }
        tree.emplace(name, std::move(item));
    }
    return tree;
}

inline std::string describe(const Tree& tree) {
    std::ostringstream out;
    for (const auto& [name, item] : tree) {
        out << item.kind << ' ' << name << " mode=" << std::oct << item.mode << std::dec << " mtime=" << item.mtime;
        if (item.kind == 'l') out << " -> " << item.content;
        else if (item.kind == 'f') out << " size=" << item.content.size();
        if (!item.link_group.empty()) out << " group=" << item.link_group;
        out << '\n';
    }
    return out.str();
}

inline void expect_same_tree(const std::filesystem::path& ours, const std::filesystem::path& reference,
                             SnapshotOptions options = {}) {
    const Tree a = snapshot(ours, options);
    const Tree b = snapshot(reference, options);
    EXPECT_TRUE(a == b) << "ours:\n" << describe(a) << "reference:\n" << describe(b);
}

}  // namespace ravelbox::test
