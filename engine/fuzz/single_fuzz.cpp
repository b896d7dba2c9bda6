// Single compressed streams: the first byte chooses the decoder (gzip, bzip2, xz, zstd, lz4,
// lzma, brotli), the rest is its input.
#include "codecs/stream_decoder.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size == 0) return 0;
    constexpr StreamCompression kAll[] = {StreamCompression::Gzip, StreamCompression::Bzip2, StreamCompression::Xz,
                                          StreamCompression::Zstd, StreamCompression::Lz4,   StreamCompression::Lzma,
                                          StreamCompression::Brotli};
    const StreamCompression compression = kAll[data[0] % std::size(kAll)];
    auto decoder = open_decoder(compression, fuzz::memory_source(fuzz::bytes(data + 1, size - 1)));
    if (decoder) fuzz::drain(**decoder);
    return 0;
}
