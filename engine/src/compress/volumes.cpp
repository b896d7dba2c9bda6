#include "compress/volumes.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/fd_io.h"
#include "compress/encode_archive.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kReadBufferSize = 1'048'576;
constexpr std::size_t kPieceSize = 8192;

std::size_t decimal_digits(std::uint64_t n) {
    std::size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// Removes the volumes a failed cut made, and only those.
class CreatedVolumes {
public:
    ~CreatedVolumes() {
        if (keep_) return;
        for (const auto& path : paths_) ::unlink(path.c_str());
    }
    void add(fs::path path) { paths_.push_back(std::move(path)); }
    void keep() { keep_ = true; }

private:
    std::vector<fs::path> paths_;
    bool keep_ = false;
};

// The reading side of the cut: one large buffer refilled from the source as it empties.
class SourceBuffer {
public:
    explicit SourceBuffer(int fd) : fd_(fd), data_(kReadBufferSize) {}
    // Up to `want` buffered bytes; empty at the end of the source.
    IoResult<std::span<const std::byte>> take(std::size_t want) {
        if (begin_ == end_) {
            auto got = read_some(fd_, data_);
            if (!got) return tl::unexpected(std::move(got.error()));
            begin_ = 0;
            end_ = *got;
        }
        const std::size_t n = std::min(want, end_ - begin_);
        const std::span<const std::byte> out(data_.data() + begin_, n);
        begin_ += n;
        return out;
    }

private:
    int fd_;
    std::vector<std::byte> data_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

Result<void> copy_volume(SourceBuffer& source, int volume, const fs::path& name, std::uint64_t length,
                         const JobProgress& progress) {
    std::array<std::byte, kPieceSize> pending{};
    std::size_t filled = 0;
    const auto fail = [&](IoError err) { return tl::unexpected(EngineError::write(name, std::move(err))); };
    while (length > 0) {
        if (progress.cancelled()) return fail(IoError::cancelled());
        const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kPieceSize - filled));
        auto bytes = source.take(piece);
        if (!bytes) return fail(std::move(bytes.error()));
        if (bytes->empty()) return fail(IoError::of_kind(IoKind::UnexpectedEof));
        std::memcpy(pending.data() + filled, bytes->data(), bytes->size());
        filled += bytes->size();
        length -= bytes->size();
        if (filled == pending.size()) {
            if (auto ok = write_all(volume, pending); !ok) return fail(std::move(ok.error()));
            filled = 0;
        }
    }
    if (auto ok = write_all(volume, std::span(pending).first(filled)); !ok) return fail(std::move(ok.error()));
    return {};
}

}  // namespace

fs::path volume_name(const fs::path& output, std::uint64_t number, std::uint64_t count) {
    const std::size_t width = std::max<std::size_t>(3, decimal_digits(count));
    std::string digits = std::to_string(number);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    std::string bytes = output.native();
    bytes += '.';
    bytes += digits;
    return fs::path(std::move(bytes));
}

IoResult<void> rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const int err = errno;
    if (err == EEXIST) return tl::unexpected(IoError::of_kind(IoKind::AlreadyExists));
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return tl::unexpected(IoError::from_errno(err));
    // A file system without the no-replace rename: a hard link also refuses to replace.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
    }
    const int link_err = errno;
    if (link_err == EEXIST) return tl::unexpected(IoError::of_kind(IoKind::AlreadyExists));
    if (link_err != EPERM && link_err != ENOTSUP && link_err != EOPNOTSUPP)
        return tl::unexpected(IoError::from_errno(link_err));
    // Neither works there (some removable media): look, then rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return tl::unexpected(IoError::of_kind(IoKind::AlreadyExists));
    if (::rename(from.c_str(), to.c_str()) != 0) return tl::unexpected(IoError::last_os_error());
    return {};
}

Result<fs::path> cut_volumes(int source, std::uint64_t size, const fs::path& output, std::uint64_t volume_size,
                             const JobProgress& progress) {
    const std::uint64_t count = size / volume_size + (size % volume_size != 0 ? 1 : 0);
    CreatedVolumes created;
    SourceBuffer buffer(source);
    for (std::uint64_t i = 1; i <= count; ++i) {
        if (progress.cancelled()) return tl::unexpected(EngineError::cancelled());
        const fs::path name = volume_name(output, i, count);
        UniqueFd volume(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!volume) return tl::unexpected(EngineError::write(name, IoError::last_os_error()));
        created.add(name);
        const std::uint64_t length = std::min(volume_size, size - (i - 1) * volume_size);
        if (auto ok = copy_volume(buffer, volume.get(), name, length, progress); !ok) return tl::unexpected(ok.error());
        if (::close(volume.release()) != 0 && errno != EINTR)
            return tl::unexpected(EngineError::write(name, IoError::last_os_error()));
    }
    created.keep();
    return volume_name(output, 1, count);
}

Result<WrittenArchive> write_volumes(const fs::path& temp_path, UniqueFd temp, VolumeJob job, const fs::path& output,
                                     std::optional<std::uint64_t> volume_size) {
    WriteInput input;
    input.issues = std::move(job.issues);
    input.options = job.options;
    input.progress = job.progress;
    input.items = job.items;
    input.password = std::move(job.password);
    input.total = job.total;
    input.skipped = job.skipped;
    if (auto ok = encode_archive(input, std::move(temp)); !ok) return tl::unexpected(ok.error());
    if (job.progress->cancelled()) return tl::unexpected(EngineError::cancelled());

    struct stat st {};
    if (::stat(temp_path.c_str(), &st) != 0) return tl::unexpected(EngineError::write(temp_path, IoError::last_os_error()));
    const auto size = static_cast<std::uint64_t>(st.st_size);

    WrittenArchive written;
    written.size = size;
    written.skipped = input.skipped;
    if (!volume_size || size <= *volume_size) {
        if (auto ok = rename_no_replace(temp_path, output); !ok)
            return tl::unexpected(EngineError::write(output, std::move(ok.error())));
        written.output = output;
    } else {
        UniqueFd source(::open(temp_path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!source) return tl::unexpected(EngineError::write(temp_path, IoError::last_os_error()));
        auto first = cut_volumes(source.get(), size, output, *volume_size, *job.progress);
        if (!first) return tl::unexpected(first.error());
        source.reset();
        ::unlink(temp_path.c_str());
        written.output = std::move(*first);
    }
    written.issues = std::move(input.issues);
    return written;
}

}  // namespace ravelbox
