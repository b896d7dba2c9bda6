// PPMd variant I as ZIP stores it (method 98). Layout of an input: the unpacked size (32-bit
// little-endian), then the entry's data, whose first two bytes are the model parameters.
#include "codecs/ppmd8_decoder.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size < 4) return 0;
    const std::uint64_t unpacked = data[0] | (data[1] << 8) | (data[2] << 16) | (std::uint64_t{data[3]} << 24);
    auto decoder = make_ppmd8_zip_decoder(fuzz::memory_source(fuzz::bytes(data + 4, size - 4)), unpacked);
    if (decoder) fuzz::drain(**decoder);
    return 0;
}
