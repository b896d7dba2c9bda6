#include "codecs/stream_decoder.h"

#include "codecs/method_table.h"

namespace ravelbox {

IoResult<std::unique_ptr<Reader>> open_decoder(StreamCompression compression, std::unique_ptr<Reader> source) {
    return open_method_decoder(method_by_stream(compression), std::move(source));
}

}  // namespace ravelbox
