// The raw deflate writer (no container, as a ZIP entry holds it): zlib on the calling thread for
// small input, primed blocks on several threads (parallel_deflate.h) for large input.
#pragma once

#include <cstdint>
#include <memory>

#include "codecs/stream_encoder.h"

namespace ravelbox {

// Input of at least this many bytes is deflated in primed blocks on several threads; the choice
// rests on the size alone, so the bytes never depend on the thread count.
inline constexpr std::uint64_t kParallelDeflateSize = 6 * 1'048'576;

// Raw deflate at zlib `level` (1-9) into `out`. `expected_size` is the input's size as measured
// beforehand; from kParallelDeflateSize on the stream is made on `threads` threads.
Result<std::unique_ptr<StreamEncoder>> raw_deflate_encoder(Writer& out, int level, std::uint64_t expected_size,
                                                           unsigned threads);

}  // namespace ravelbox
