// The BCJ2 decoder over four streams. Layout of an input: three 16-bit little-endian lengths (the
// call, jump and decision streams), those three streams, then the main stream.
#include <algorithm>

#include "codecs/bcj2_decoder.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size < 6) return 0;
    std::span<const std::uint8_t> rest = fuzz::bytes(data + 6, size - 6);
    auto take = [&rest](std::size_t at) {
        // Lengths past the input take what is there: the decoder must cope with short streams.
        const std::size_t n = std::min<std::size_t>(rest.size(), static_cast<std::size_t>(at));
        auto part = rest.first(n);
        rest = rest.subspan(n);
        return fuzz::memory_source(part);
    };
    auto calls = take(data[0] | (data[1] << 8));
    auto jumps = take(data[2] | (data[3] << 8));
    auto decisions = take(data[4] | (data[5] << 8));
    auto main = fuzz::memory_source(rest);
    auto decoder = make_bcj2_decoder(std::move(main), std::move(calls), std::move(jumps), std::move(decisions));
    fuzz::drain(*decoder);
    return 0;
}
