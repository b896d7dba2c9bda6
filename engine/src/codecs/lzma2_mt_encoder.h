// Raw LZMA2 (no container) written on several threads. The input is cut into chunks of a fixed
// size; each chunk after the first is compressed with the tail of the chunk before it (three
// quarters of the dictionary) as a preset dictionary, so matches still reach back across the cut
// (the coder state is reset there, the dictionary is not). Every chunk's end mark is dropped but
// the last, which makes one LZMA2 stream. The chunk size alone decides the cuts, so the bytes
// never depend on the number of threads. A fixed set of workers, each keeping its encoder's
// memory from chunk to chunk, compresses the chunks while the caller reads ahead.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>

#include "codecs/stream_encoder.h"
#include "common/writer.h"
#include "ravelbox/error.h"

namespace ravelbox {

// `options` is the LZMA2 filter's (its dictionary is the stream's); `chunk_size` bytes go to each
// worker; at most `threads` chunks are compressed at a time.
IoResult<std::unique_ptr<StreamEncoder>> lzma2_mt_encoder(Writer& out, const lzma_options_lzma& options,
                                                          std::size_t chunk_size, unsigned threads);

// One LZMA2 stream on the calling thread.
IoResult<std::unique_ptr<StreamEncoder>> lzma2_encoder(Writer& out, const lzma_options_lzma& options);

// One raw LZMA stream (the first form, with its end mark) on the calling thread.
IoResult<std::unique_ptr<StreamEncoder>> lzma1_encoder(Writer& out, const lzma_options_lzma& options);

// The coder property byte of an LZMA2 dictionary size: the smallest encodable size not below it.
std::uint8_t lzma2_dictionary_property(std::uint32_t dictionary);

}  // namespace ravelbox
