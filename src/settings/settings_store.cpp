#include "settings/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace ravelbox::app {
namespace {

// Numbers the temporary files of saves; with the process id it keeps overlapping saves of this
// and other processes apart.
std::atomic<std::uint64_t> save_counter{0};

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

IoResult<void> write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return tl::unexpected(IoError::last_os_error());
        if (n == 0) return tl::unexpected(IoError::message(IoKind::Other, "failed to write whole buffer"));
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

IoResult<void> flush_to_disk(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return tl::unexpected(IoError::last_os_error());
    }
    return {};
}

// Writes the temporary file and renames it over the settings file.
IoResult<void> write_and_replace(const std::filesystem::path& temporary, const std::filesystem::path& path,
                                 std::string_view text) {
    Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return tl::unexpected(IoError::last_os_error());
    if (auto ok = write_all(fd.get(), text); !ok) return ok;
    if (auto ok = flush_to_disk(fd.get()); !ok) return ok;
    if (::rename(temporary.c_str(), path.c_str()) != 0) return tl::unexpected(IoError::last_os_error());
    // The rename is durable once the folder is flushed too; a folder that cannot be flushed
    // still holds the new file.
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) (void)flush_to_disk(dir.get());
    return {};
}

}  // namespace

std::filesystem::path settings_temporary_path(const std::filesystem::path& path, std::uint64_t n) {
    std::filesystem::path temporary = path;
    temporary.replace_extension(".json.tmp." + std::to_string(::getpid()) + "." + std::to_string(n));
    return temporary;
}

std::uint64_t next_settings_save_number() { return save_counter.load(); }

Settings get_settings(const SettingsStore& store) {
    std::scoped_lock lock(store.mutex_);
    return store.current_;
}

IoResult<void> save_settings(SettingsStore& store, Settings settings) {
    const std::string text = settings_file_text(settings);
    std::scoped_lock lock(store.mutex_);
    const std::filesystem::path& path = store.path_;
    if (path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec) return tl::unexpected(IoError::from_errno(ec.value()));
    }
    const auto temporary = settings_temporary_path(path, save_counter.fetch_add(1));
    if (auto ok = write_and_replace(temporary, path, text); !ok) {
        // unlink, not remove: whatever stood at this name before and is not our file (a folder)
        // is not ours to delete.
        ::unlink(temporary.c_str());
        return ok;
    }
    store.current_ = std::move(settings);
    return {};
}

}  // namespace ravelbox::app
