// liblzma's decoders behind one reader: .xz streams, legacy .lzma data, and raw filter chains
// (LZMA, LZMA2, the branch converters and Delta) as archive formats store them.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "codecs/fault_wording.h"
#include "codecs/lzma_decoder_stream.h"
#include "common/reader.h"

namespace ravelbox {

enum class LzmaContainer : std::uint8_t {
    Xz,    // .xz streams (concatenated ones read as one) and legacy .lzma data
    Alone  // legacy .lzma data only
};

// The most memory an LZMA decoder may take.
std::uint64_t lzma_memory_limit();

// `memlimit` is the most memory the decoder may take; a larger dictionary fails the first read
// with memory_limit_error (memory_limit.h), naming what the stream needs.
IoResult<std::unique_ptr<Reader>> open_lzma_decoder(LzmaContainer container, std::unique_ptr<Reader> source,
                                                    std::uint64_t memlimit);

// Streams of ended raw decoders, kept so that the next decoder reuses the dictionary memory
// instead of faulting in fresh pages for every block. Safe to share between threads; it must
// outlive the readers that take from it.
class LzmaStreamPool {
public:
    LzmaStreamPool();
    ~LzmaStreamPool();
    LzmaStreamPool(const LzmaStreamPool&) = delete;
    LzmaStreamPool& operator=(const LzmaStreamPool&) = delete;

    std::unique_ptr<LzmaDecoderStream> take();
    void give(std::unique_ptr<LzmaDecoderStream> stream);

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<LzmaDecoderStream>> idle_;
};

// liblzma's raw decoder for `chain` (ended by LZMA_VLI_UNKNOWN) over `packed`. Fails with
// liblzma's refusal when the chain cannot be set up; the caller checks memory use beforehand.
// Damaged data fails reads with InvalidData "lzma data error", data cut short with UnexpectedEof
// "premature eof", unless `wording` says otherwise.
tl::expected<std::unique_ptr<Reader>, lzma_ret> open_lzma_raw_decoder(std::unique_ptr<Reader> packed,
                                                                      const lzma_filter* chain,
                                                                      FaultWording wording = {},
                                                                      LzmaStreamPool* pool = nullptr);

// LZMA data led by a 2-byte encoder version, a 2-byte size of the properties (5) and the
// properties, as ZIP stores it; the data may or may not end with an end marker, and stops after
// `unpacked_size` bytes either way. The header is read by the first read. A header that is cut
// short or malformed fails with InvalidData, damaged data with InvalidData "invalid LZMA data",
// a dictionary beyond lzma_memory_limit() with memory_limit_error.
std::unique_ptr<Reader> make_headed_lzma_reader(std::unique_ptr<Reader> packed, std::uint64_t unpacked_size);

}  // namespace ravelbox
