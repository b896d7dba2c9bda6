#include "common/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace ravelbox {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxSingleRead = 2147483647;

IoError seek_before_start() { return IoError::message(IoKind::InvalidInput, "seek before start"); }

// Applies a seek to a position within a stream of `total` bytes; fails below 0, allows past the end.
IoResult<std::uint64_t> seek_target(std::uint64_t current, std::uint64_t total, SeekFrom whence, std::int64_t offset) {
    if (whence == SeekFrom::Start) return static_cast<std::uint64_t>(offset);
    const std::uint64_t base = whence == SeekFrom::End ? total : current;
    if (offset >= 0) {
        const auto add = static_cast<std::uint64_t>(offset);
        if (add > UINT64_MAX - base) return tl::unexpected(IoError::message(IoKind::InvalidInput, "seek overflow"));
        return base + add;
    }
    const std::uint64_t sub = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (sub > base) return tl::unexpected(seek_before_start());
    return base - sub;
}

IoResult<UniqueFd> open_read_only(const fs::path& path) {
    int fd;
    // Opened without blocking, so that a named pipe that no one writes to cannot stall the open
    // for ever; reads block as usual once the flag is cleared again.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return tl::unexpected(IoError::last_os_error());
    UniqueFd owned(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return tl::unexpected(IoError::last_os_error());
    return owned;
}

IoResult<std::uint64_t> fd_size(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return tl::unexpected(IoError::last_os_error());
    return static_cast<std::uint64_t>(st.st_size);
}

// One file, unbuffered; the buffer sits in front of it. A regular file is read with pread at a
// position kept here, so moving within it costs no system call: entry readers that hop from one
// local header to the next would otherwise pay an lseek for every hop. Anything else (a pipe, a
// device) keeps the descriptor's own position.
class FileReader final : public ByteSource {
public:
    explicit FileReader(UniqueFd fd) : fd_(std::move(fd)) {
        struct stat st {};
        positioned_ = ::fstat(fd_.get(), &st) == 0 && S_ISREG(st.st_mode);
    }

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        const std::size_t want = std::min(buf.size(), kMaxSingleRead);
        if (!positioned_) {
            const ssize_t n = ::read(fd_.get(), buf.data(), want);
            if (n < 0) return tl::unexpected(IoError::last_os_error());
            return static_cast<std::size_t>(n);
        }
        if (position_ > static_cast<std::uint64_t>(INT64_MAX)) return std::size_t{0};
        const ssize_t n = ::pread(fd_.get(), buf.data(), want, static_cast<off_t>(position_));
        if (n < 0) return tl::unexpected(IoError::last_os_error());
        position_ += static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }

    IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override {
        if (whence == SeekFrom::Start && static_cast<std::uint64_t>(offset) > static_cast<std::uint64_t>(INT64_MAX))
            return tl::unexpected(IoError::from_errno(EINVAL));
        if (positioned_) {
            std::uint64_t total = 0;
            if (whence == SeekFrom::End) {
                auto size = fd_size(fd_.get());
                if (!size) return tl::unexpected(size.error());
                total = *size;
            }
            auto target = seek_target(position_, total, whence, offset);
            if (!target) return target;
            if (*target > static_cast<std::uint64_t>(INT64_MAX)) return tl::unexpected(IoError::from_errno(EINVAL));
            position_ = *target;
            return position_;
        }
        const int how = whence == SeekFrom::Start ? SEEK_SET : whence == SeekFrom::End ? SEEK_END : SEEK_CUR;
        const off_t pos = ::lseek(fd_.get(), offset, how);
        if (pos < 0) {
            // The system refuses a position below 0 with EINVAL; name it as the other streams do.
            if (errno == EINVAL && whence != SeekFrom::Start && offset < 0) return tl::unexpected(seek_before_start());
            return tl::unexpected(IoError::last_os_error());
        }
        return static_cast<std::uint64_t>(pos);
    }

    IoResult<std::uint64_t> position() override {
        if (positioned_) return position_;
        return seek(SeekFrom::Current, 0);
    }
    IoResult<std::uint64_t> length() override { return fd_size(fd_.get()); }

private:
    UniqueFd fd_;
    bool positioned_ = false;
    std::uint64_t position_ = 0;
};

// The concatenation of several volume files. A read never crosses a volume's end.
class VolumeReader final : public PiecedSource {
public:
    VolumeReader(std::vector<UniqueFd> files, std::vector<std::uint64_t> ends)
        : PiecedSource(std::move(ends)), files_(std::move(files)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        const auto at = place();
        if (!at || buf.empty()) return 0;
        const std::size_t i = at->piece;
        if (!last_ || last_->first != i || last_->second != at->offset) {
            if (::lseek(files_[i].get(), static_cast<off_t>(at->offset), SEEK_SET) < 0)
                return tl::unexpected(IoError::last_os_error());
        }
        const std::uint64_t want = std::min<std::uint64_t>({buf.size(), at->left, static_cast<std::uint64_t>(kMaxSingleRead)});
        const ssize_t n = ::read(files_[i].get(), buf.data(), static_cast<std::size_t>(want));
        if (n < 0) {
            last_.reset();
            return tl::unexpected(IoError::last_os_error());
        }
        advance(static_cast<std::uint64_t>(n));
        last_ = std::pair{i, at->offset + static_cast<std::uint64_t>(n)};
        return static_cast<std::size_t>(n);
    }

private:
    std::optional<std::pair<std::size_t, std::uint64_t>> last_;
    std::vector<UniqueFd> files_;
};

// A 64 KiB read buffer in front of another stream.
class BufferedSource final : public ByteSource {
public:
    explicit BufferedSource(std::unique_ptr<ByteSource> inner)
        : inner_(std::move(inner)), buffer_(kSourceBufferSize) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (buf.empty()) return 0;
        if (begin_ == end_ && buf.size() >= buffer_.size()) return inner_->read(buf);
        if (begin_ == end_) {
            auto n = inner_->read(buffer_);
            if (!n) return n;
            begin_ = 0;
            end_ = *n;
        }
        const std::size_t take = std::min(buf.size(), end_ - begin_);
        std::memcpy(buf.data(), buffer_.data() + begin_, take);
        begin_ += take;
        return take;
    }

    IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override {
        const std::size_t buffered = end_ - begin_;
        if (whence == SeekFrom::Current) {
            // Stay inside the buffered bytes when the move allows it.
            if (offset >= 0 && static_cast<std::uint64_t>(offset) <= buffered) {
                auto pos = inner_->position();
                if (!pos) return pos;
                begin_ += static_cast<std::size_t>(offset);
                return *pos - (end_ - begin_);
            }
            if (offset < 0 && static_cast<std::uint64_t>(-(offset + 1)) + 1 <= begin_) {
                auto pos = inner_->position();
                if (!pos) return pos;
                begin_ -= static_cast<std::size_t>(-(offset + 1)) + 1;
                return *pos - (end_ - begin_);
            }
            // Account for the bytes still buffered: the inner stream is ahead by that many.
            auto pos = inner_->position();
            if (!pos) return pos;
            auto target = seek_target(*pos - buffered, UINT64_MAX, SeekFrom::Current, offset);
            if (!target) return target;
            auto r = inner_->seek(SeekFrom::Start, static_cast<std::int64_t>(*target));
            if (r) begin_ = end_ = 0;
            return r;
        }
        auto r = inner_->seek(whence, offset);
        if (r) begin_ = end_ = 0;
        return r;
    }

    IoResult<std::uint64_t> position() override {
        auto pos = inner_->position();
        if (!pos) return pos;
        return *pos - (end_ - begin_);
    }

    IoResult<std::uint64_t> length() override { return inner_->length(); }

private:
    std::unique_ptr<ByteSource> inner_;
    std::vector<std::byte> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Another stream shifted so that `base` reads as position 0.
class OffsetReader final : public ByteSource {
public:
    OffsetReader(std::unique_ptr<ByteSource> inner, std::uint64_t base) : inner_(std::move(inner)), base_(base) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override { return inner_->read(buf); }

    IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override {
        std::int64_t inner_offset = offset;
        if (whence == SeekFrom::Start) {
            const auto want = static_cast<std::uint64_t>(offset);
            const std::uint64_t sum = want > UINT64_MAX - base_ ? UINT64_MAX : want + base_;
            inner_offset = static_cast<std::int64_t>(sum);
        }
        std::uint64_t before = 0;
        if (whence != SeekFrom::Start) {
            // Only seeks from the end or the current position can land before the base.
            auto at = inner_->position();
            if (!at) return at;
            before = *at;
        }
        auto pos = inner_->seek(whence, inner_offset);
        if (!pos) return pos;
        if (*pos < base_) {
            // A failed seek leaves the stream where it was, as every other stream does: a reader
            // that goes on after the failure must not find itself inside the leading data.
            auto back = inner_->seek_to(before);
            if (!back) return tl::unexpected(back.error());
            return tl::unexpected(seek_before_start());
        }
        return *pos - base_;
    }

    IoResult<std::uint64_t> position() override {
        auto pos = inner_->position();
        if (!pos) return pos;
        return shifted(*pos);
    }

    IoResult<std::uint64_t> length() override {
        auto len = inner_->length();
        if (!len) return len;
        return shifted(*len);
    }

private:
    IoResult<std::uint64_t> shifted(std::uint64_t inner) const {
        if (inner < base_) return tl::unexpected(seek_before_start());
        return inner - base_;
    }

    std::unique_ptr<ByteSource> inner_;
    std::uint64_t base_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}

    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        if (buf.empty() || position_ >= bytes_.size()) return 0;
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), bytes_.size() - position_));
        std::memcpy(buf.data(), bytes_.data() + position_, take);
        position_ += take;
        return take;
    }

    IoResult<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) override {
        auto target = seek_target(position_, bytes_.size(), whence, offset);
        if (!target) return target;
        position_ = *target;
        return position_;
    }

    IoResult<std::uint64_t> position() override { return position_; }
    IoResult<std::uint64_t> length() override { return bytes_.size(); }

private:
    std::vector<std::byte> bytes_;
    std::uint64_t position_ = 0;
};

// The last component of a path, passing over "." components, or nothing when there is no
// plain name (empty path, a root, or "..").
std::optional<std::pair<fs::path, std::string>> folder_and_name(const fs::path& path) {
    std::vector<fs::path> parts;
    for (const auto& part : path) {
        if (part == "." || part.empty()) continue;
        parts.push_back(part);
    }
    if (parts.empty()) return std::nullopt;
    const fs::path& last = parts.back();
    if (last == ".." || last == path.root_directory() || last == path.root_name()) return std::nullopt;
    fs::path folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) folder /= parts[i];
    return std::pair{folder, last.native()};
}

bool is_regular_volume(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string padded_number(std::uint64_t n, std::size_t width) {
    std::string digits = std::to_string(n);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

}  // namespace

IoResult<std::uint64_t> PiecedSource::seek(SeekFrom whence, std::int64_t offset) {
    auto target = seek_target(position_, total(), whence, offset);
    if (target) position_ = *target;
    return target;
}

std::optional<PiecedSource::Place> PiecedSource::place() const {
    if (position_ >= total()) return std::nullopt;
    const auto i = static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), position_) - ends_.begin());
    const std::uint64_t start = i == 0 ? 0 : ends_[i - 1];
    return Place{i, position_ - start, ends_[i] - position_};
}

IoResult<ArchiveSource> discover_volumes(const fs::path& path) {
    std::vector<fs::path> volumes{path};
    if (auto split = folder_and_name(path)) {
        const auto& [folder, name] = *split;
        const auto dot = name.rfind('.');
        const std::size_t width = dot == std::string::npos ? 0 : name.size() - dot - 1;
        const bool numbered = dot != std::string::npos && width >= 3 && width <= 65535 &&
                              std::all_of(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1, name.end(),
                                          [](char c) { return c >= '0' && c <= '9'; });
        if (numbered) {
            const std::string stem = name.substr(0, dot);
            std::vector<fs::path> found;
            bool given_found = false;
            for (std::uint64_t n = 1;; ++n) {
                const std::string candidate_name = stem + "." + padded_number(n, width);
                fs::path candidate = folder.empty() ? fs::path(candidate_name) : folder / candidate_name;
                if (!is_regular_volume(candidate)) break;
                if (candidate_name == name) given_found = true;
                found.push_back(std::move(candidate));
            }
            if (found.size() >= 2 && given_found) volumes = std::move(found);
        }
    }

    ArchiveSource source;
    for (const auto& volume : volumes) {
        struct stat st {};
        if (::stat(volume.c_str(), &st) != 0) return tl::unexpected(IoError::last_os_error());
        source.size += static_cast<std::uint64_t>(st.st_size);
    }
    source.path = path;
    source.volumes = std::move(volumes);
    return source;
}

IoResult<std::unique_ptr<ByteSource>> open_file_source(const fs::path& path) {
    auto fd = open_read_only(path);
    if (!fd) return tl::unexpected(fd.error());
    return std::make_unique<BufferedSource>(std::make_unique<FileReader>(std::move(*fd)));
}

std::unique_ptr<ByteSource> make_offset_reader(std::unique_ptr<ByteSource> inner, std::uint64_t base) {
    return std::make_unique<OffsetReader>(std::move(inner), base);
}

std::unique_ptr<ByteSource> make_memory_source(std::vector<std::byte> bytes) {
    return std::make_unique<MemorySource>(std::move(bytes));
}

IoResult<std::unique_ptr<ByteSource>> open_source(const ArchiveSource& source) {
    std::unique_ptr<ByteSource> stream;
    if (source.volumes.size() == 1) {
        auto file = open_file_source(source.volumes.front());
        if (!file) return file;
        stream = std::move(*file);
    } else {
        std::vector<UniqueFd> files;
        std::vector<std::uint64_t> ends;
        std::uint64_t sum = 0;
        for (const auto& volume : source.volumes) {
            auto fd = open_read_only(volume);
            if (!fd) return tl::unexpected(fd.error());
            auto size = fd_size(fd->get());
            if (!size) return tl::unexpected(size.error());
            sum += *size;
            ends.push_back(sum);
            files.push_back(std::move(*fd));
        }
        stream = std::make_unique<BufferedSource>(std::make_unique<VolumeReader>(std::move(files), std::move(ends)));
    }
    if (source.offset != 0) {
        auto pos = stream->seek_to(source.offset);
        if (!pos) return tl::unexpected(pos.error());
        stream = make_offset_reader(std::move(stream), source.offset);
    }
    return stream;
}

}  // namespace ravelbox
