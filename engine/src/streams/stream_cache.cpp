#include "streams/stream_cache.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/memory_limit.h"
#include "common/workers.h"

namespace ravelbox {
namespace {

// Never more than this, whatever the free space; and at most this share of the free space, so
// that the cache cannot fill the temporary folder for everyone else.
constexpr std::uint64_t kCacheCap = 16ULL << 30;
constexpr std::uint64_t kFreeShareDivisor = 2;
// LZ4 at its usual speed. On the decoded stream of system files it packs 2.4 times and runs near
// 470 MB/s to compress and 2.4 GB/s to decode on one core; zstd's fastest levels pack a tenth
// tighter but decode at half that speed, and the cache is read back once or twice while the
// processors are busy with the archive's own decoder.
constexpr int kCacheAcceleration = 1;
// Even that costs the listing a sixth of its processor time next to xz's own decoder, so the
// first part of the stream is kept as it is: up to this share of the physical memory, which the
// page cache holds without writing it out, so the cache costs no more than the copy. Past it, or
// when that share would take more of the temporary folder than the cache may, frames are
// compressed so that a large archive's cache still fits.
constexpr std::uint64_t kRawMemoryDivisor = 16;
constexpr unsigned kCacheWorkers = 4;

constexpr std::uint64_t kNoOverride = UINT64_MAX;
std::atomic<std::uint64_t> g_limit_override{kNoOverride};
std::atomic<std::uint64_t> g_raw_override{kNoOverride};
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

// Threads that compress the cache while the listing reads on, and that decode it ahead of an
// extraction: enough to keep up with a fast consumer, leaving the rest of the processors to the
// archive's own decoder and to the file writes.
unsigned cache_threads() {
    const unsigned processors = processors_for_process();
    if (processors < 2) return 0;
    return std::min(kCacheWorkers, processors - 1);
}

}  // namespace

IoResult<std::unique_ptr<Reader>> StreamCache::open(JobProgress& progress) const {
    g_cache_reads.fetch_add(1);
    return std::unique_ptr<Reader>(
        std::make_unique<CacheFrameReader>(frames_.fd.get(), frames_.frames, progress, cache_threads()));
}

CachingReader::CachingReader(std::unique_ptr<Reader> decoded, std::unique_ptr<CacheFrameWriter> writer)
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
    auto frames = writer_->finish();
    writer_.reset();
    if (!frames) return nullptr;
    return std::make_shared<StreamCache>(std::move(*frames));
}

bool worth_caching(std::optional<StreamCompression> compression) {
    if (!compression) return false;
    switch (*compression) {
    case StreamCompression::Xz:
    case StreamCompression::Lzma:
    case StreamCompression::Bzip2:
    case StreamCompression::Brotli:
    case StreamCompression::Gzip: return true;
    case StreamCompression::Zstd:
    case StreamCompression::Lz4: return false;
    }
    return false;
}

std::unique_ptr<Reader> cache_while_listing(std::unique_ptr<Reader> decoded, std::optional<StreamCompression> compression) {
    if (!worth_caching(compression)) return decoded;
    auto file = make_cache_file();
    if (!file) return decoded;
    auto writer = std::make_unique<CacheFrameWriter>(std::move(file), cache_threads());
    return std::make_unique<CachingReader>(std::move(decoded), std::move(writer));
}

std::unique_ptr<CacheFile> make_cache_file() {
    const std::string folder = temp_folder();
    const std::uint64_t limit = cache_limit(folder);
    if (limit == 0) return nullptr;
    UniqueFd fd = open_anonymous(folder);
    if (!fd) return nullptr;
    const std::uint64_t forced_raw = g_raw_override.load();
    const std::uint64_t raw = forced_raw != kNoOverride ? forced_raw : std::min(limit / 2, physical_memory() / kRawMemoryDivisor);
    return std::make_unique<CacheFile>(std::move(fd), limit, kCacheAcceleration, raw);
}

void set_stream_cache_limit(std::optional<std::uint64_t> bytes) { g_limit_override.store(bytes.value_or(kNoOverride)); }

void set_stream_cache_raw_budget(std::optional<std::uint64_t> bytes) { g_raw_override.store(bytes.value_or(kNoOverride)); }

std::uint64_t stream_cache_reads() { return g_cache_reads.load(); }

}  // namespace ravelbox
