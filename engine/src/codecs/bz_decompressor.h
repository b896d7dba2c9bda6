// libbz2's decompression stream behind one owner, its results as a few outcomes, and those
// outcomes in the words every bzip2 decoder here reports them with.
#pragma once

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

#include "codecs/fault_wording.h"
#include "ravelbox/error.h"

namespace ravelbox {

enum class BzStatus : std::uint8_t {
    Ok,         // went on; more input or more room wanted
    StreamEnd,  // the stream's end marker read and its CRC matched
    NoHeader,   // the data does not start with a bzip2 stream header
    Damaged,    // the packed data is wrong
    NoMemory,
    Unexpected,  // any other result: the stream cannot go on
};

inline bool bz_failed(BzStatus status) { return status != BzStatus::Ok && status != BzStatus::StreamEnd; }

// One step's result: what it made of the stream and how many bytes it wrote.
struct BzStep {
    BzStatus status;
    std::size_t produced;
};

class BzDecompressor {
public:
    BzDecompressor() = default;
    BzDecompressor(const BzDecompressor&) = delete;
    BzDecompressor& operator=(const BzDecompressor&) = delete;
    ~BzDecompressor() { end(); }

    // Sets up a fresh stream, ending the one before (concatenated streams each need their own);
    // false when libbz2 cannot get the memory.
    bool start() {
        end();
        bz_ = bz_stream{};
        ready_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK;
        return ready_;
    }

    // The packed bytes the next steps take from (at most UINT_MAX of them); steps go on where the
    // last left off until new input is given.
    void give_input(std::span<const std::uint8_t> in) {
        bz_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        bz_.avail_in = static_cast<unsigned>(std::min<std::size_t>(in.size(), UINT_MAX));
    }
    std::size_t input_left() const { return bz_.avail_in; }
    // Packed bytes taken since start().
    std::uint64_t total_in() const { return bz_.total_in_lo32 | (std::uint64_t{bz_.total_in_hi32} << 32); }

    // One call of the decoder, writing at most UINT_MAX bytes into the front of `out`.
    BzStep step(std::span<std::uint8_t> out) {
        const unsigned room = static_cast<unsigned>(std::min<std::size_t>(out.size(), UINT_MAX));
        bz_.next_out = reinterpret_cast<char*>(out.data());
        bz_.avail_out = room;
        const int ret = BZ2_bzDecompress(&bz_);
        return {status_of(ret), room - bz_.avail_out};
    }

private:
    static BzStatus status_of(int ret) {
        switch (ret) {
        case BZ_OK: return BzStatus::Ok;
        case BZ_STREAM_END: return BzStatus::StreamEnd;
        case BZ_DATA_ERROR_MAGIC: return BzStatus::NoHeader;
        case BZ_DATA_ERROR: return BzStatus::Damaged;
        case BZ_MEM_ERROR: return BzStatus::NoMemory;
        default: return BzStatus::Unexpected;
        }
    }
    void end() {
        if (ready_) BZ2_bzDecompressEnd(&bz_);
        ready_ = false;
    }

    bz_stream bz_{};
    bool ready_ = false;
};

// A failed status as a read reports it: damage in the container's words where it has its own.
IoError bz_failure(BzStatus status, const FaultWording& wording);
// Packed data that ends inside a stream.
IoError bz_truncated(const FaultWording& wording);

}  // namespace ravelbox
