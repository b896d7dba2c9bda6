// The RAR header reader (both generations, a stub before the marker) and the listing built on it.
// Decoding is left to the libraries behind the layer and is not fuzzed here.
#include "formats/rar/rar_headers.h"
#include "formats/rar/rar_listing.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    const ArchiveSource source = fuzz::MemoryArchive::hold(fuzz::bytes(data, size));
    auto opened = rar::RarVolumeReader::open(source.path);
    if (auto* reader = std::get_if<rar::RarVolumeReader>(&opened)) {
        for (int blocks = 0; blocks < 4096; ++blocks) {
            const rar::RarBlock block = reader->next();
            if (!std::holds_alternative<rar::RarFileHeader>(block)) break;
        }
    }
    JobProgress progress;
    (void)list_rar(source, std::nullopt, progress);
    return 0;
}
