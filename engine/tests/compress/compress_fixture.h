// Trees to compress and the small helpers the compress tests share.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "ravelbox/compress.h"
#include "support/test_support.h"

namespace ravelbox::test {

namespace fs = std::filesystem;

inline void set_mtime(const fs::path& path, std::time_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

inline void set_mode(const fs::path& path, mode_t mode) { ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path; }

// A Unix socket at `path` (a special file the walk must leave out).
inline void make_socket(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.native().size(), sizeof addr.sun_path);
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
    ::close(fd);
}

// A tree with what archives must carry over: names beyond 100 bytes, relative, absolute and long
// link targets, empty folders, set-id and sticky modes, old and new times, an empty file and a
// file larger than one copy buffer.
inline void make_rich_tree(const fs::path& root) {
    fs::create_directories(root / "empty");
    const fs::path deep = root / "deep" / std::string(110, 'd') / std::string(90, 'e');
    fs::create_directories(deep);
    write_file(deep / (std::string(60, 'f') + ".txt"), "deep file\n");
    write_file(root / "text.txt", pseudo_random(40'000, 7, true));
    write_file(root / "big.bin", pseudo_random(300'000, 8));
    write_file(root / "zero", "");
    write_file(root / "caf\xC3\xA9.txt", "accented\n");
    write_file(root / "setuid", "#!/bin/sh\n");
    set_mode(root / "setuid", 04755);
    fs::create_directories(root / "setgid");
    write_file(root / "setgid" / "inside", "x");
    set_mode(root / "setgid", 02775);
    fs::create_directories(root / "sticky");
    set_mode(root / "sticky", 01777);
    write_file(root / "private", "secret");
    set_mode(root / "private", 0600);
    fs::create_symlink("text.txt", root / "link_rel");
    fs::create_symlink("/nonexistent/absolute/target", root / "link_abs");
    fs::create_symlink("../" + std::string(150, 'l'), root / "link_long");
    fs::create_symlink("empty", root / "link_dir");
    set_mtime(root / "text.txt", 1'600'000'000);
    set_mtime(root / "big.bin", 315'532'800);  // 1980-01-01
    set_mtime(root / "zero", 4'102'444'800);   // 2100-01-01
    set_mtime(root / "setuid", 1'000'000'000);
    set_mtime(root / "setgid" / "inside", 1'200'000'000);
    // Folders last, since adding to them moves their times.
    for (const auto* folder : {"empty", "setgid", "sticky"}) set_mtime(root / folder, 1'300'000'000);
    set_mtime(deep, 1'310'000'000);
    set_mtime(deep.parent_path(), 1'320'000'000);
    set_mtime(root / "deep", 1'330'000'000);
    set_mtime(root, 1'400'000'000);
}

// Permission, set-id and sticky bits of every file and folder below `root`.
inline std::map<std::string, mode_t> full_modes(const fs::path& root) {
    std::map<std::string, mode_t> modes;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        modes[it->path().lexically_relative(root).native()] = st.st_mode & 07777;
    }
    return modes;
}

inline CompressOptions options_for(std::vector<fs::path> inputs, const fs::path& dest, CompressTarget target,
                                   CompressLevel level = CompressLevel::Fast) {
    CompressOptions options;
    options.inputs = std::move(inputs);
    options.dest_dir = dest;
    options.target = target;
    options.level = level;
    return options;
}

// The names of the entries in a folder, sorted.
inline std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace ravelbox::test
