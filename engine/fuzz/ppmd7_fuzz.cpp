// PPMd variant H as 7z stores it. Layout of an input: the model order (one byte, taken as it is,
// so out-of-range orders are tried too), the model memory as (byte + 1) * 64 KiB, the unpacked
// size (32-bit little-endian), then the packed data.
#include "codecs/ppmd7_decoder.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size < 6) return 0;
    const std::uint32_t order = data[0];
    // Up to 16 MiB of model: the sizes a hostile archive names beyond that are refused before
    // allocation, which the unit tests cover; here the model's own states are the target.
    const std::uint32_t memory = (static_cast<std::uint32_t>(data[1]) + 1) << 16;
    const std::uint64_t unpacked = data[2] | (data[3] << 8) | (data[4] << 16) | (std::uint64_t{data[5]} << 24);
    auto decoder = make_ppmd7_decoder(fuzz::memory_source(fuzz::bytes(data + 6, size - 6)), order, memory, unpacked);
    if (decoder) fuzz::drain(**decoder);
    return 0;
}
