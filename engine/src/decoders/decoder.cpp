/*
 * Picks the decoder for a compression and hands it the source, giving back a reader of the
 * decompressed bytes.
 */
#include "decoders/decoder.h"

#include "decoders/brotli_decoder.h"
#include "decoders/bzip2_decoder.h"
#include "decoders/gzip_decoder.h"
#include "decoders/lz4_decoder.h"
#include "decoders/lzma_decoder.h"
#include "decoders/zstd_decoder.h"

namespace ravelbox {

IoResult<std::unique_ptr<Reader>> open_decoder(StreamCompression compression, std::unique_ptr<Reader> source) {
    switch (compression) {
    case StreamCompression::Gzip: return open_gzip_decoder(std::move(source));
    case StreamCompression::Bzip2: return open_bzip2_decoder(std::move(source));
    // Xz and Lzma share one decoder; the container decides whether .xz data is accepted beside
    // legacy .lzma.
    case StreamCompression::Xz: return open_lzma_decoder(LzmaContainer::Xz, std::move(source), lzma_memory_limit());
    case StreamCompression::Zstd: return open_zstd_decoder(std::move(source));
    case StreamCompression::Lz4: return open_lz4_decoder(std::move(source));
    case StreamCompression::Lzma:
        return open_lzma_decoder(LzmaContainer::Alone, std::move(source), lzma_memory_limit());
    case StreamCompression::Brotli: return open_brotli_decoder(std::move(source));
    }
    // Reached when the value matches no enumerator above, such as one cast from a bad number; the
    // source is then destroyed with the parameter.
    return tl::unexpected(IoError::message(IoKind::InvalidInput, "unknown compression"));
}

}  // namespace ravelbox
