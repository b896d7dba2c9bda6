#include "formats/zip/zip_entry_coders.h"

#include "codecs/method_table.h"

namespace ravelbox {

IoResult<std::unique_ptr<StreamEncoder>> zip_entry_encoder(std::uint16_t method, std::optional<std::int64_t> level,
                                                           Writer& out, std::uint64_t expected_size) {
    const MethodInfo* row = method_by_zip(method);
    if (row == nullptr || row->encoder == nullptr)
        return tl::unexpected(IoError::message(IoKind::InvalidInput, "compression method not supported for writing"));
    EncoderParams params;
    params.level = level;
    params.expected_size = expected_size;
    // The pack pool already compresses entries side by side; only a large deflate entry is cut
    // up further, and that choice rests on its size alone.
    if (row->method != Method::Deflate) params.threads = 1;
    auto encoder = row->encoder(out, params);
    if (!encoder) {
        if (const auto& io = encoder.error().io_error(); io && row->method == Method::PpmdI) return tl::unexpected(*io);
        return tl::unexpected(IoError::message(IoKind::Other, "cannot set up the compressor"));
    }
    return std::move(*encoder);
}

}  // namespace ravelbox
