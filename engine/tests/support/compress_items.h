// Driving an archive writer directly: the items of a folder tree as the compress job's walk gives
// them, and one writer run into a file.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/buffered_output.h"
#include "formats/format_writer.h"
#include "formats/write_input.h"

namespace ravelbox::test {

// Every file, folder and symbolic link below `root` (not `root` itself), named relative to it,
// parents before their contents, siblings in name order.
inline std::vector<CompressItem> items_of(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> paths;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it)
        paths.push_back(it->path());
    std::sort(paths.begin(), paths.end());
    std::vector<CompressItem> items;
    for (const auto& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        CompressItem item;
        item.source = path;
        item.name = path.lexically_relative(root).generic_string();
        item.mode = st.st_mode & 07777;
        item.mtime = st.st_mtim.tv_sec;
        if (S_ISLNK(st.st_mode)) item.kind.value = InputKind::Link{std::filesystem::read_symlink(path).string()};
        else if (S_ISDIR(st.st_mode)) item.kind.value = InputKind::Folder{};
        else {
            item.kind.value = InputKind::File{};
            item.size = static_cast<std::uint64_t>(st.st_size);
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Runs the writer of `options.target` (zip or 7z) over `items` into `archive`.
inline Result<void> encode_items(const std::vector<CompressItem>& items, const CompressOptions& options,
                                 const std::filesystem::path& archive, JobProgress& progress,
                                 std::optional<Password> password = std::nullopt, WriteInput* keep = nullptr) {
    WriteInput local;
    WriteInput& input = keep ? *keep : local;
    input.options = &options;
    input.progress = &progress;
    input.items = &items;
    input.password = std::move(password);
    input.total = 0;
    for (const auto& item : items) input.total += item.size;
    const int fd = ::open(archive.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return tl::unexpected(EngineError::io(IoError::last_os_error()));
    BufferedOutput out{UniqueFd(fd)};
    auto result = format_writer(options.target)->write(input, out);
    if (!result) return result;
    if (auto r = out.close(); !r) return tl::unexpected(EngineError::io(r.error()));
    return {};
}

}  // namespace ravelbox::test
