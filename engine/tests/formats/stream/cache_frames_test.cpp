// The stream cache's frames: whatever the sizes of the pieces written and read, and whether the
// frames are made and decoded on threads or inline, the stream comes back byte for byte; a
// damaged frame fails the read instead of giving other bytes; a cache past its limit is given up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "streams/cache_frames.h"
#include "support/test_support.h"

namespace ravelbox {
namespace {

UniqueFd anonymous_file() {
    const int fd = ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    return UniqueFd(fd);
}

// Writes `data` in pieces of `piece` bytes; the finished cache, or nothing.
std::optional<CacheFrames> write_cache(std::string_view data, std::size_t piece, unsigned workers,
                                       std::uint64_t limit = UINT64_MAX, std::uint64_t raw_budget = 0) {
    CacheFrameWriter writer(std::make_unique<CacheFile>(anonymous_file(), limit, 1, raw_budget), workers);
    for (std::size_t at = 0; at < data.size(); at += piece)
        writer.append(as_bytes(data.substr(at, piece)));
    return writer.finish();
}

IoResult<std::string> read_cache(const CacheFrames& cache, std::size_t piece, unsigned threads) {
    JobProgress progress;
    CacheFrameReader reader(cache.fd.get(), cache.frames, progress, threads);
    std::string out;
    std::string buf(piece, '\0');
    for (;;) {
        auto n = reader.read(as_writable_bytes(buf));
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return out;
        out.append(buf, 0, *n);
    }
}

TEST(CacheFrames, TheStreamComesBackWhole) {
    // Text and random bytes across many frames, with an end that is not a whole frame.
    const std::string data = test::pseudo_random(5 * CacheFrameWriter::kChunk + 12345, 7, true) +
                             test::pseudo_random(CacheFrameWriter::kChunk / 3, 8, false);
    struct Case {
        std::size_t write_piece;
        unsigned workers;
        std::size_t read_piece;
        unsigned threads;
    };
    for (const Case& c : {Case{1000, 0, 777, 0}, Case{CacheFrameWriter::kChunk, 4, 65536, 4},
                          Case{3 * CacheFrameWriter::kChunk + 1, 2, 1, 1}, Case{4096, 3, 1 << 22, 3}}) {
        auto cache = write_cache(data, c.write_piece, c.workers);
        ASSERT_TRUE(cache);
        EXPECT_EQ(cache->decoded_size, data.size());
        EXPECT_EQ(cache->frames.size(), 6U);
        auto back = read_cache(*cache, c.read_piece, c.threads);
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_TRUE(*back == data) << "write " << c.write_piece << " on " << c.workers << ", read " << c.read_piece
                                   << " on " << c.threads;
    }
    // Nothing written: an empty stream.
    auto empty = write_cache("", 1, 2);
    ASSERT_TRUE(empty);
    auto back = read_cache(*empty, 100, 2);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->empty());
}

// Frames kept as they are (within the budget, or because they do not compress) and compressed
// frames make one stream; a file cut short inside a kept frame fails the read.
TEST(CacheFrames, KeptAndCompressedFramesMix) {
    constexpr std::size_t kChunk = CacheFrameWriter::kChunk;
    const std::string data = test::pseudo_random(4 * kChunk, 12, true) + test::pseudo_random(kChunk, 13, false) +
                             test::pseudo_random(kChunk / 2, 14, true);
    for (unsigned workers : {0U, 3U}) {
        auto cache = write_cache(data, 100000, workers, UINT64_MAX, 2 * kChunk + 10);
        ASSERT_TRUE(cache);
        ASSERT_EQ(cache->frames.size(), 6U);
        std::size_t kept = 0;
        for (const CacheFrame& f : cache->frames) kept += f.packed == f.size ? 1 : 0;
        // Two text frames within the budget, and the random one.
        EXPECT_EQ(kept, 3U) << workers;
        EXPECT_EQ(cache->frames[4].packed, cache->frames[4].size) << workers;
        for (unsigned threads : {0U, 4U}) {
            auto back = read_cache(*cache, 65536, threads);
            ASSERT_TRUE(back) << back.error().text();
            EXPECT_TRUE(*back == data) << workers << " " << threads;
        }
        const CacheFrame& random = cache->frames[4];
        ASSERT_EQ(::ftruncate(cache->fd.get(), static_cast<off_t>(random.offset + random.packed - 1)), 0);
        auto cut = read_cache(*cache, 65536, 2);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().text(), "the decoded-stream cache ended early");
    }
}

// Lending, reading and passing over bytes, mixed in any sizes, walk the same stream; a pass over
// the end fails.
TEST(CacheFrames, LentReadAndSkippedBytesFollowTheStream) {
    constexpr std::size_t kChunk = CacheFrameWriter::kChunk;
    const std::string data = test::pseudo_random(3 * kChunk + 4321, 15, true);
    auto cache = write_cache(data, 65536, 2, UINT64_MAX, kChunk);  // one frame kept as it is
    ASSERT_TRUE(cache);
    for (unsigned threads : {0U, 3U}) {
        for (const std::size_t step : {std::size_t{1}, std::size_t{4096}, kChunk - 1, kChunk + 7}) {
            JobProgress progress;
            CacheFrameReader reader(cache->fd.get(), cache->frames, progress, threads);
            ASSERT_TRUE(reader.lends());
            std::string got;
            std::size_t at = 0;
            for (int turn = 0; at < data.size(); ++turn) {
                if (turn % 3 == 0) {
                    auto lent = reader.lend(step);
                    ASSERT_TRUE(lent) << lent.error().text();
                    ASSERT_FALSE(lent->empty());
                    ASSERT_LE(lent->size(), step);
                    got.append(reinterpret_cast<const char*>(lent->data()), lent->size());
                    at += lent->size();
                } else if (turn % 3 == 1) {
                    const std::size_t n = std::min(step, data.size() - at);
                    ASSERT_TRUE(reader.skip(n));
                    got.append(data, at, n);  // passed over: taken as the stream's, checked by what follows
                    at += n;
                } else {
                    std::string buf(step, '\0');
                    auto n = reader.read(as_writable_bytes(buf));
                    ASSERT_TRUE(n);
                    ASSERT_GT(*n, 0U);
                    got.append(buf, 0, *n);
                    at += *n;
                }
            }
            EXPECT_TRUE(got == data) << threads << " " << step;
            auto end = reader.lend(step);
            ASSERT_TRUE(end);
            EXPECT_TRUE(end->empty());
            EXPECT_FALSE(reader.skip(1));
        }
    }
}

TEST(CacheFrames, ADamagedFrameFailsTheRead) {
    const std::string data = test::pseudo_random(3 * CacheFrameWriter::kChunk, 9, true);
    for (unsigned threads : {0U, 4U}) {
        auto cache = write_cache(data, 65536, 2);
        ASSERT_TRUE(cache);
        // The middle frame loses its tail, as a cache file cut short would.
        const CacheFrame& middle = cache->frames[1];
        std::string garbage(middle.packed / 2, 'x');
        ASSERT_EQ(::pwrite(cache->fd.get(), garbage.data(), garbage.size(), static_cast<off_t>(middle.offset + middle.packed / 2)),
                  static_cast<ssize_t>(garbage.size()));
        auto back = read_cache(*cache, 65536, threads);
        EXPECT_FALSE(back) << "threads " << threads;
    }
}

TEST(CacheFrames, ACachePastItsLimitIsGivenUp) {
    const std::string data = test::pseudo_random(4 * CacheFrameWriter::kChunk, 10, false);
    for (unsigned workers : {0U, 3U}) {
        EXPECT_FALSE(write_cache(data, 100000, workers, CacheFrameWriter::kChunk)) << workers;
        EXPECT_TRUE(write_cache(data, 100000, workers, 8 * CacheFrameWriter::kChunk)) << workers;
    }
}

TEST(CacheFrames, ACancelledJobStopsTheRead) {
    const std::string data = test::pseudo_random(3 * CacheFrameWriter::kChunk, 11, true);
    auto cache = write_cache(data, 65536, 2);
    ASSERT_TRUE(cache);
    JobProgress progress;
    CacheFrameReader reader(cache->fd.get(), cache->frames, progress, 2);
    std::string buf(1000, '\0');
    ASSERT_TRUE(reader.read(as_writable_bytes(buf)));
    progress.cancel.store(true);
    auto n = reader.read(as_writable_bytes(buf));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().text(), "cancelled");
}

}  // namespace
}  // namespace ravelbox
