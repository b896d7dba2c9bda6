#include "formats/stream_cache.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/filter_stage.h"
#include "common/workers.h"

namespace ravelbox {
namespace {

// Never more than this, whatever the free space; and at most this share of the free space, so
// that the cache cannot fill the temporary folder for everyone else.
constexpr std::uint64_t kCacheCap = 16ULL << 30;
constexpr std::uint64_t kFreeShareDivisor = 2;
// zstd at one of its fast levels: near a gigabyte a second on one core, on worker threads of its
// own so that the listing's decoder is barely held up. Level 1 packs a quarter tighter but costs
// a third more time to write and a sixth more to read, and the cache is read only once or twice.
constexpr int kCacheLevel = -3;
constexpr int kCacheWorkers = 4;
constexpr std::size_t kOutputChunk = 256 * 1024;

constexpr std::uint64_t kNoOverride = UINT64_MAX;
std::atomic<std::uint64_t> g_limit_override{kNoOverride};
std::atomic<std::uint64_t> g_cache_reads{0};

std::string temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// An anonymous file in the temporary folder: made without a name where the file system allows,
// otherwise named and unlinked at once. Either way it vanishes when the descriptor is closed.
UniqueFd open_anonymous(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return UniqueFd(fd);
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return {};
    std::string name = folder + "/ravelbox-cache-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return {};
    ::unlink(name.c_str());
    return UniqueFd(fd);
}

std::uint64_t cache_limit(const std::string& folder) {
    const std::uint64_t forced = g_limit_override.load();
    if (forced != kNoOverride) return forced;
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return 0;
    const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return std::min(free / kFreeShareDivisor, kCacheCap);
}

// Reads the cache file at a position of its own, so that readers do not share one.
class CacheFileReader final : public Reader {
public:
    explicit CacheFileReader(int fd) : fd_(fd) {}
    IoResult<std::size_t> read(std::span<std::byte> buf) override {
        for (;;) {
            const ssize_t n = ::pread(fd_, buf.data(), buf.size(), static_cast<off_t>(position_));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return tl::unexpected(IoError::last_os_error());
            position_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
    std::uint64_t position_ = 0;
};

struct CctxFree {
    void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

}  // namespace

// Compresses what it is given into the anonymous file, until the limit or a failure, after which
// it drops everything and takes no more.
class StreamCacheWriter {
public:
    static std::unique_ptr<StreamCacheWriter> start() {
        const std::string folder = temp_folder();
        const std::uint64_t limit = cache_limit(folder);
        if (limit == 0) return nullptr;
        UniqueFd fd = open_anonymous(folder);
        if (!fd) return nullptr;
        std::unique_ptr<ZSTD_CCtx, CctxFree> cctx(ZSTD_createCCtx());
        if (!cctx || ZSTD_isError(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, kCacheLevel)))
            return nullptr;
        // A library built without threads refuses workers; it then compresses on the caller's thread.
        const int workers = static_cast<int>(std::min<unsigned>(kCacheWorkers, processors_for_process()));
        if (workers > 1) (void)ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_nbWorkers, workers);
        return std::unique_ptr<StreamCacheWriter>(new StreamCacheWriter(std::move(fd), std::move(cctx), limit));
    }

    bool alive() const { return static_cast<bool>(fd_); }

    void append(std::span<const std::byte> data) {
        if (!alive() || data.empty()) return;
        decoded_ += data.size();
        ZSTD_inBuffer in{data.data(), data.size(), 0};
        while (in.pos < in.size) {
            if (!pump(in, ZSTD_e_continue)) return;
        }
    }

    std::shared_ptr<const StreamCache> finish() {
        if (!alive()) return nullptr;
        ZSTD_inBuffer in{nullptr, 0, 0};
        while (true) {
            const auto left = pump(in, ZSTD_e_end);
            if (!left) return nullptr;
            if (*left == 0) break;
        }
        cctx_.reset();
        return std::make_shared<StreamCache>(std::move(fd_), decoded_);
    }

private:
    StreamCacheWriter(UniqueFd fd, std::unique_ptr<ZSTD_CCtx, CctxFree> cctx, std::uint64_t limit)
        : fd_(std::move(fd)), cctx_(std::move(cctx)), limit_(limit), out_(kOutputChunk) {}

    // One call of the compressor and the write of what it gave; what zstd still has to flush, or
    // nothing once the cache was given up.
    std::optional<std::size_t> pump(ZSTD_inBuffer& in, ZSTD_EndDirective mode) {
        ZSTD_outBuffer out{out_.data(), out_.size(), 0};
        const std::size_t left = ZSTD_compressStream2(cctx_.get(), &out, &in, mode);
        if (ZSTD_isError(left) || !write_out(out.pos)) {
            give_up();
            return std::nullopt;
        }
        return left;
    }

    bool write_out(std::size_t n) {
        if (n > limit_ - std::min(limit_, written_)) return false;
        const std::byte* p = out_.data();
        while (n > 0) {
            const ssize_t w = ::write(fd_.get(), p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;  // a full or failing folder: the cache is given up
            p += w;
            n -= static_cast<std::size_t>(w);
            written_ += static_cast<std::uint64_t>(w);
        }
        return true;
    }

    void give_up() {
        fd_.reset();
        cctx_.reset();
    }

    UniqueFd fd_;
    std::unique_ptr<ZSTD_CCtx, CctxFree> cctx_;
    std::uint64_t limit_;
    std::uint64_t written_ = 0;
    std::uint64_t decoded_ = 0;
    std::vector<std::byte> out_;
};

IoResult<std::unique_ptr<Reader>> StreamCache::open(JobProgress& progress) const {
    g_cache_reads.fetch_add(1);
    return open_filter_stage(std::make_unique<CacheFileReader>(fd_.get()), StreamCompression::Zstd,
                             {&progress, false, true});
}

CachingReader::CachingReader(std::unique_ptr<Reader> decoded, std::unique_ptr<StreamCacheWriter> writer)
    : decoded_(std::move(decoded)), writer_(std::move(writer)) {}

CachingReader::~CachingReader() = default;

IoResult<std::size_t> CachingReader::read(std::span<std::byte> buf) {
    auto n = decoded_->read(buf);
    if (!n) {
        if (n.error().kind() != IoKind::Interrupted) failed_ = true;
        return n;
    }
    if (writer_) writer_->append(buf.first(*n));
    return n;
}

std::shared_ptr<const StreamCache> CachingReader::finish() {
    if (!writer_ || failed_ || !writer_->alive()) return nullptr;
    std::vector<std::byte> rest(64 * 1024);
    for (;;) {
        auto n = read(rest);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return nullptr;
        }
        if (*n == 0) break;
        if (!writer_->alive()) return nullptr;
    }
    auto cache = writer_->finish();
    writer_.reset();
    return cache;
}

bool worth_caching(std::optional<StreamCompression> compression) {
    if (!compression) return false;
    switch (*compression) {
    case StreamCompression::Xz:
    case StreamCompression::Lzma:
    case StreamCompression::Bzip2:
    case StreamCompression::Brotli: return true;
    case StreamCompression::Gzip:
    case StreamCompression::Zstd:
    case StreamCompression::Lz4: return false;
    }
    return false;
}

std::unique_ptr<Reader> cache_while_listing(std::unique_ptr<Reader> decoded, std::optional<StreamCompression> compression) {
    if (!worth_caching(compression)) return decoded;
    auto writer = StreamCacheWriter::start();
    if (!writer) return decoded;
    return std::make_unique<CachingReader>(std::move(decoded), std::move(writer));
}

void set_stream_cache_limit(std::optional<std::uint64_t> bytes) { g_limit_override.store(bytes.value_or(kNoOverride)); }

std::uint64_t stream_cache_reads() { return g_cache_reads.load(); }

}  // namespace ravelbox
