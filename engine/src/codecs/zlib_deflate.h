// The one owner of a zlib deflate coder: its z_stream (raw deflate, 32 KiB window, zlib's default
// memory level and strategy), the one loop that feeds it and drains what it makes, into a Writer
// or onto the end of a buffer, and zlib's failures in one set of words. Every deflate writer (the
// single-thread one and the blocks of the parallel one) drives zlib through it.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <span>
#include <vector>

#include "common/writer.h"
#include "ravelbox/error.h"

namespace ravelbox {

// A failing zlib deflate call as an IoError.
IoError zlib_deflate_error(int code);

class ZlibDeflate {
public:
    // A coder at zlib `level` (0-9); ready() says whether zlib could set it up.
    explicit ZlibDeflate(int level);
    ~ZlibDeflate();
    ZlibDeflate(const ZlibDeflate&) = delete;
    ZlibDeflate& operator=(const ZlibDeflate&) = delete;

    IoResult<void> ready() const;

    // Starts a new stream at the same level, primed with `dictionary` (the input before it, of
    // which zlib keeps the last 32 KiB) when it is not empty.
    IoResult<void> restart(std::span<const std::byte> dictionary);

    // Feeds all of `input` with `flush` (Z_NO_FLUSH, Z_SYNC_FLUSH or Z_FINISH, which ends the
    // stream) and writes what comes out to `out` through `staging`, which the caller owns so no
    // call allocates. After a flush everything fed so far is out.
    IoResult<void> code(std::span<const std::byte> input, int flush, Writer& out, std::span<std::byte> staging);
    // The same, appending what comes out to `out`.
    IoResult<void> code(std::span<const std::byte> input, int flush, std::vector<std::byte>& out);

private:
    template <class Drain>
    IoResult<void> run(std::span<const std::byte> input, int flush, Drain&& drain);

    z_stream z_{};
    int init_;
};

}  // namespace ravelbox
