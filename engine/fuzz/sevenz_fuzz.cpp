// The 7z reader: signature header, (packed) header, then every block decoded through its coders.
#include <array>

#include "formats/sevenz/sevenz_block.h"
#include "formats/sevenz/sevenz_listing.h"
#include "formats/sevenz/sevenz_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    auto source = fuzz::memory_source(fuzz::bytes(data, size));
    // No password: key derivation costs up to 2^24 hashes, which would drown the run; the 7z
    // cipher has its own target.
    SevenzDecodeOptions options{nullptr, nullptr, nullptr, 1};
    options.memory_limit = 256 << 20;
    auto archive = read_sevenz_archive(*source, options);
    if (!archive) {
        (void)render_sevenz_failure(archive.error());
        return 0;
    }
    for (std::size_t i = 0; i < archive->files.size(); ++i) (void)sevenz_raw_entry(*archive, i);
    std::array<std::byte, 16384> buf;
    for (std::size_t b = 0; b < archive->folders.size() && b < 16; ++b) {
        std::uint64_t taken = 0;
        auto r = decode_sevenz_block(*archive, b, *source, options, [&](std::size_t, SevenzFileReader& file) {
            while (taken < fuzz::kDrainLimit) {
                auto n = file.read(buf);
                if (!n || *n == 0) return n ? SevenzAnswer::Continue : SevenzAnswer::Stop;
                taken += *n;
            }
            return SevenzAnswer::Stop;
        });
        if (!r) (void)render_sevenz_failure(r.error());
    }
    return 0;
}
