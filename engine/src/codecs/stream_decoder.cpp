#include "codecs/stream_decoder.h"

#include "codecs/bzip2_parallel.h"
#include "codecs/method_table.h"
#include "common/workers.h"

namespace ravelbox {

IoResult<std::unique_ptr<Reader>> open_decoder(StreamCompression compression, std::unique_ptr<Reader> source) {
    // A stream archive's bzip2 is decoded on several threads: its blocks are independent.
    if (compression == StreamCompression::Bzip2) {
        const unsigned workers = worker_count(UINT64_MAX, processors_for_process());
        if (workers > 1) return open_parallel_bzip2_decoder(std::move(source), workers);
    }
    return open_method_decoder(method_by_stream(compression), std::move(source));
}

}  // namespace ravelbox
