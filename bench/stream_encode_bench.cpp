// Compresses one file with one of the engine's stream writers, as the single-file targets do
// (256 KiB reads, 1 MiB buffered output): the driver that bench/stream_encoders.sh times against
// the command-line tools.
//
// usage: stream_encode_bench gz|xz|zst|bz2|lz4|br store|fast|normal|best INPUT OUTPUT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/stream_encoder.h"
#include "common/unique_fd.h"
#include "codecs/encoder_levels.h"

namespace {

using namespace ravelbox;

class FileWriter final : public Writer {
public:
    explicit FileWriter(int fd) : fd_(fd) { buffer_.reserve(1 << 20); }
    IoResult<void> write(std::span<const std::byte> data) override {
        if (buffer_.size() + data.size() > buffer_.capacity()) {
            if (auto r = flush(); !r) return r;
        }
        if (data.size() >= buffer_.capacity()) return put(data);
        buffer_.insert(buffer_.end(), data.begin(), data.end());
        return {};
    }
    IoResult<void> flush() {
        auto r = put(buffer_);
        buffer_.clear();
        return r;
    }

private:
    IoResult<void> put(std::span<const std::byte> data) {
        while (!data.empty()) {
            const ssize_t n = ::write(fd_, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return tl::unexpected(IoError::last_os_error());
            data = data.subspan(static_cast<std::size_t>(n));
        }
        return {};
    }
    int fd_;
    std::vector<std::byte> buffer_;
};

std::optional<CompressLevel> level_of(std::string_view s) {
    if (s == "store") return CompressLevel::Store;
    if (s == "fast") return CompressLevel::Fast;
    if (s == "normal") return CompressLevel::Normal;
    if (s == "best") return CompressLevel::Best;
    return std::nullopt;
}

int fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", what, text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto level = argc == 5 ? level_of(argv[2]) : std::nullopt;
    if (!level) {
        std::fprintf(stderr, "usage: %s gz|xz|zst|bz2|lz4|br store|fast|normal|best INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    UniqueFd in(::open(argv[3], O_RDONLY | O_CLOEXEC));
    UniqueFd out(::open(argv[4], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    struct stat st {};
    if (!in || !out || fstat(in.get(), &st) != 0) return fail("open", std::strerror(errno));
    const auto total = static_cast<std::uint64_t>(st.st_size);

    FileWriter file(out.get());
    const std::string_view coder = argv[1];
    Result<std::unique_ptr<StreamEncoder>> encoder = tl::unexpected(EngineError::other("unknown coder"));
    if (coder == "gz") encoder = gzip_encoder(file, *level, total, std::nullopt);
    if (coder == "xz") encoder = xz_encoder(file, *level, total);
    if (coder == "zst") encoder = zstd_encoder(file, *level, total);
    if (coder == "bz2") encoder = bzip2_encoder(file, *level);
    if (coder == "lz4") encoder = lz4_frame_encoder(file);
    if (coder == "br") encoder = brotli_writer(file, level_settings(*level).brotli_quality);
    if (!encoder) return fail("encoder", error_message(encoder.error()));

    std::vector<std::byte> buffer(262'144);
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("read", std::strerror(errno));
        if (n == 0) break;
        if (auto r = (*encoder)->write(std::span(buffer).first(static_cast<std::size_t>(n))); !r) {
            return fail("write", r.error().text());
        }
    }
    if (auto r = (*encoder)->finish(); !r) return fail("finish", r.error().text());
    if (auto r = file.flush(); !r) return fail("flush", r.error().text());
    return 0;
}
