// The deflate64 decoder over a raw stream (ZIP method 9).
#include "codecs/deflate64_decoder.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    auto decoder = make_deflate64_decoder(fuzz::memory_source(fuzz::bytes(data, size)));
    fuzz::drain(*decoder);
    return 0;
}
