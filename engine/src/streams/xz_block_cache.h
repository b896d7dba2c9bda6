// The listing's reader for an .xz file of several blocks: the blocks are decoded side by side,
// each straight into frames of the stream cache, so that no block waits in memory for the ones
// before it; the listing reads the stream back from the cache in order, a frame as soon as it is
// there. Memory stays at a dictionary and a few chunks per thread, however large the blocks.
#pragma once

#include <memory>

#include "common/reader.h"
#include "streams/stream_cache.h"
#include "ravelbox/archive_source.h"
#include "ravelbox/progress.h"

namespace ravelbox {

class XzBlockCache;

class XzBlockReader final : public Reader {
public:
    explicit XzBlockReader(std::unique_ptr<XzBlockCache> cache);
    // Stops the threads after the piece each is on.
    ~XzBlockReader() override;
    XzBlockReader(const XzBlockReader&) = delete;
    XzBlockReader& operator=(const XzBlockReader&) = delete;

    // The decoded stream in order; a damaged block fails the read where its good bytes end.
    IoResult<std::size_t> read(std::span<std::byte> buf) override;
    // Frames that lie wholly within the bytes passed over are not decoded at all.
    IoResult<void> skip(std::uint64_t n) override;

    // Once the listing has read all it needs and found no damage: waits for every block and gives
    // the finished cache; nothing when a block is damaged or the cache was given up.
    std::shared_ptr<const StreamCache> finish();
    // Whether the cache was given up (full or failing): the stream cannot be read from it, so the
    // listing is made again by decoding the archive in order.
    bool cache_given_up() const;

private:
    std::unique_ptr<XzBlockCache> cache_;
};

// The reader when `source` is an .xz file of one stream with at least two blocks, its index
// sound and the cache possible; nothing otherwise (the caller decodes the stream in order). With
// `counting`, the job's `done` follows the packed bytes of the blocks read.
std::unique_ptr<XzBlockReader> open_xz_block_reader(const ArchiveSource& source, JobProgress& progress, bool counting);

}  // namespace ravelbox
