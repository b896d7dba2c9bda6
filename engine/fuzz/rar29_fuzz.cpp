// The RAR 2.9/3.x decoder over a run of files. Input: one byte choosing the window
// (2^(16 + b % 7)), then files, each a flags byte (bit 0: solid), the unpacked size and the packed
// length as 24-bit little-endian numbers, and that many packed bytes. The first file of an input
// is never solid.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "common/span_reader.h"
#include "codecs/rar/rar29_unpack.h"
#include "common/bytes.h"
#include "fuzz_input.h"

namespace {

// The packed bytes of one file.
// Less output than other targets drain: PPMd decodes a few MB/s under the sanitizers, and every
// state of the decoder is reached within the first blocks.
constexpr std::uint64_t kOutputLimit = 512 * 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size < 1) return 0;
    const std::span<const std::byte> in(reinterpret_cast<const std::byte*>(data), size);
    // One decoder per window size for the whole run, as a fresh window costs more than most
    // inputs: the first file of every input is taken as not solid, which starts it afresh.
    static std::array<std::unique_ptr<rar::Unpacker>, 7> decoders;
    auto& decoder = decoders[std::to_integer<unsigned>(in[0]) % 7];
    if (!decoder) {
        auto made = rar::make_rar29_unpacker(std::uint64_t{1} << (16 + std::to_integer<unsigned>(in[0]) % 7));
        if (!made) return 0;
        decoder = std::move(*made);
    }
    rar::Unpacker& unpacker = *decoder;
    bool first = true;
    ByteCursor cursor(in.subspan(1));
    std::vector<std::byte> out(64 * 1024);
    std::uint64_t produced = 0;
    while (produced < kOutputLimit) {
        const auto flags = cursor.u8();
        const auto low = cursor.u16le();
        const auto high = cursor.u8();
        const auto packed_low = cursor.u16le();
        const auto packed_high = cursor.u8();
        if (!flags || !low || !high || !packed_low || !packed_high) break;
        const std::size_t packed_size = *packed_low | std::size_t{*packed_high} << 16;
        const auto packed = cursor.take(std::min(packed_size, cursor.remaining()));
        SpanReader reader(*packed);
        const std::uint64_t unpacked = *low | std::uint64_t{*high} << 16;
        const bool solid = !first && (*flags & 1) != 0;
        first = false;
        if (!unpacker.begin_file(reader, unpacked, solid)) continue;
        for (;;) {
            const auto got = unpacker.read(out);
            if (!got || *got == 0) break;
            produced += *got;
            if (produced >= kOutputLimit) break;
        }
    }
    return 0;
}
