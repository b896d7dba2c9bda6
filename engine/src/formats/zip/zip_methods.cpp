#include "formats/zip/zip_methods.h"

#include "codecs/method_table.h"

namespace ravelbox {
namespace {

// ZIP has always worded the failures of its deflate data so, and called data that ends early
// invalid rather than cut short.
const FaultWording& zip_deflate_wording() {
    static const FaultWording wording{IoError::invalid_data("invalid deflate data"),
                                      IoError::invalid_data("deflate data ends early")};
    return wording;
}

}  // namespace

bool zip_method_supported(std::uint16_t method) {
    const MethodInfo* row = method_by_zip(method);
    return row != nullptr && row->decoder != nullptr;
}

IoResult<std::unique_ptr<Reader>> open_zip_method(std::uint16_t method, std::unique_ptr<Reader> packed,
                                                  std::uint64_t unpacked_size) {
    const MethodInfo* row = method_by_zip(method);
    if (row == nullptr || row->decoder == nullptr)
        return tl::unexpected(IoError::message(IoKind::InvalidInput, "compression method " + std::to_string(method)));
    DecoderParams params;
    params.unpacked_size = unpacked_size;
    if (row->method == Method::Deflate) params.wording = zip_deflate_wording();
    return row->decoder(std::move(packed), params);
}

}  // namespace ravelbox
