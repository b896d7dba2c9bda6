// The LZX decoder frame by frame. Input: one byte choosing the window (2^(15 + b % 11)), then
// frames, each a little-endian 16-bit compressed length, a 16-bit output size and that many
// compressed bytes (the layout of a cabinet's data blocks without their checksums).
#include <algorithm>
#include <vector>

#include "codecs/lzx_decoder.h"
#include "common/bytes.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size < 1) return 0;
    const std::span<const std::byte> in(reinterpret_cast<const std::byte*>(data), size);
    LzxDecoder decoder(LzxDecoder::kMinWindowBits + std::to_integer<std::uint32_t>(in[0]) % 11);
    ByteCursor cursor(in.subspan(1));
    std::vector<std::byte> out;
    std::uint64_t produced = 0;
    while (produced < fuzz::kDrainLimit) {
        const auto packed = cursor.u16le();
        const auto out_size = cursor.u16le();
        if (!packed || !out_size) break;
        const auto frame = cursor.take(std::min<std::size_t>(*packed, cursor.remaining()));
        if (!decoder.decode_frame(*frame, *out_size, out)) break;
        produced += out.size();
    }
    return 0;
}
