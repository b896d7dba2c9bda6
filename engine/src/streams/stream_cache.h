// The decoded bytes of a stream archive (a compressed tar or cpio), kept by its listing when the
// codec is slow, so that the extraction, a test run or a selection reads them back instead of
// decoding the archive a second time. The bytes go into an anonymous temporary file that vanishes
// with the listing: as they are while the page cache can hold them, re-encoded with a fast codec
// beyond. The cache is bounded (a share of the
// temporary folder's free space, never past a fixed limit); when it cannot be made, fills up or
// fails, the listing goes on without it and the extraction decodes the archive again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "common/reader.h"
#include "streams/cache_frames.h"
#include "ravelbox/format.h"
#include "ravelbox/listing.h"
#include "ravelbox/progress.h"

namespace ravelbox {

// A finished cache: what the listing hands to the extraction (kept only while the archive's
// files are unchanged, like everything a listing parsed).
class StreamCache final : public ParsedArchive {
public:
    explicit StreamCache(CacheFrames frames) : frames_(std::move(frames)) {}

    // The decoded stream again, failing with "cancelled" once the job is cancelled, its frames
    // decoded ahead on threads of their own. Any number of readers may be open at once.
    IoResult<std::unique_ptr<Reader>> open(JobProgress& progress) const;
    std::uint64_t decoded_size() const { return frames_.decoded_size; }

private:
    CacheFrames frames_;
};

// Copies what the listing reads into the cache as it passes. A read failure passes unchanged (the
// cache is then dropped); a failure of the cache is never the listing's.
class CachingReader final : public Reader {
public:
    CachingReader(std::unique_ptr<Reader> decoded, std::unique_ptr<CacheFrameWriter> writer);
    ~CachingReader() override;
    CachingReader(const CachingReader&) = delete;
    CachingReader& operator=(const CachingReader&) = delete;

    IoResult<std::size_t> read(std::span<std::byte> buf) override;

    // Once the listing has read all it needs and found no damage: reads the rest of the stream
    // into the cache (an archive's end marker may come before the stream's end) and finishes it.
    // Nothing when the cache was given up on the way or the rest does not decode.
    std::shared_ptr<const StreamCache> finish();

private:
    std::unique_ptr<Reader> decoded_;
    std::unique_ptr<CacheFrameWriter> writer_;
    bool failed_ = false;
};

// The listing's reader for a stream archive: `decoded` itself when the compression is fast or no
// cache can be made, otherwise a CachingReader around it.
std::unique_ptr<Reader> cache_while_listing(std::unique_ptr<Reader> decoded, std::optional<StreamCompression> compression);

// A new, empty cache file in the temporary folder, under the cache's limit; nothing when no cache
// can be made there.
std::unique_ptr<CacheFile> make_cache_file();

// Whether a listing with this compression keeps a cache: the codecs that decode on one thread
// well below the speed at which the cache is read back on several (xz, lzma, bzip2, brotli, and
// gzip, whose single-threaded inflate is the extraction's bottleneck on large trees).
bool worth_caching(std::optional<StreamCompression> compression);

// For tests: the most bytes a cache may take in place of the share of free space (0: no cache is
// made), or nothing to go back to the normal rule. Process-wide.
void set_stream_cache_limit(std::optional<std::uint64_t> bytes);
// For tests: how many bytes a cache keeps as they are before it compresses, in place of the
// share of memory, or nothing to go back to the normal rule. Process-wide.
void set_stream_cache_raw_budget(std::optional<std::uint64_t> bytes);
// For tests: how many times an extraction read a cache instead of decoding the archive.
std::uint64_t stream_cache_reads();

}  // namespace ravelbox
