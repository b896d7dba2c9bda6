// Detection over arbitrary bytes: signatures, tar checksums, self-extractor and ISO probes, the
// peek into compressed starts. Every input ends in a format or a clean failure.
#include "ravelbox/detect.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    const ArchiveSource source = fuzz::MemoryArchive::hold(fuzz::bytes(data, size));
    (void)detect_format(source);
    return 0;
}
