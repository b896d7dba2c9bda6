// Raw deflate that may spread one stream over several threads. The input is cut into blocks of
// kDeflateBlockSize; each block is deflated on its own, primed with the 32 KiB of input before it
// and ended by a sync flush (the last one by the end of the stream), so the blocks join into one
// valid deflate stream. The cutting never depends on the thread count or on how the input is
// handed in, so the bytes written are the same for 1 thread or 8.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/job_workers.h"
#include "common/writer.h"
#include "ravelbox/error.h"

namespace ravelbox {

inline constexpr std::size_t kDeflateBlockSize = 1'048'576;
// What one worker holds: its zlib state and the blocks it may have in flight.
inline constexpr std::uint64_t kDeflateThreadMemory = 6 * 1'048'576;

// Threads worth using for `size` bytes of input: 1 below six blocks, at most 8.
unsigned deflate_threads(std::uint64_t size);

class ParallelDeflate final : public Writer {
public:
    // Writes raw deflate at zlib `level` (0-9) into `out`; with `threads` <= 1 every block is
    // compressed on the calling thread. Workers start with the first block that is not the last.
    ParallelDeflate(Writer& out, int level, unsigned threads);
    // Stops and joins the workers; an unfinished stream is dropped.
    ~ParallelDeflate() override;
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    IoResult<void> write(std::span<const std::byte> data) override;
    // Compresses what is left, ends the deflate stream and writes everything out. The workers are
    // joined before it returns.
    IoResult<void> finish();

    // CRC-32 of the input, and the byte counts; complete once finish has succeeded.
    std::uint32_t crc32() const { return crc_; }
    std::uint64_t bytes_in() const { return bytes_in_; }
    std::uint64_t bytes_out() const { return bytes_out_; }

    struct Block;

private:
    struct Deflater;
    using Workers = JobWorkers<Block, Deflater>;

    IoResult<void> submit(bool last);
    IoResult<void> write_oldest();

    Writer& out_;
    int level_;
    unsigned threads_;
    std::size_t max_in_flight_;
    std::vector<std::byte> current_;
    std::vector<std::byte> window_;
    std::vector<std::vector<std::byte>> spare_;
    std::optional<IoError> failure_;
    bool finished_ = false;
    std::uint32_t crc_ = 0;
    std::uint64_t bytes_in_ = 0;
    std::uint64_t bytes_out_ = 0;

    // Blocks in submission order, written out from the front.
    std::deque<Workers::Handle> in_flight_;
    // Last, so the workers are joined before anything they use goes away; none until the first
    // block that is not the last.
    std::unique_ptr<Workers> workers_;
};

}  // namespace ravelbox
