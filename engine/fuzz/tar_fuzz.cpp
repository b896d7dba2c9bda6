// The tar reader, header by header over a seekable source, reading every entry's data (sparse
// maps expanded), then the listing the application sees.
#include <vector>

#include "formats/tar/tar_listing.h"
#include "formats/tar/tar_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    auto source = fuzz::memory_source(fuzz::bytes(data, size));
    TarReader reader(*source);
    std::vector<std::byte> buf(16384);
    for (int entries = 0; entries < 256; ++entries) {
        auto entry = reader.next();
        if (!entry || !*entry) break;
        std::uint64_t taken = 0;
        while (taken < fuzz::kDrainLimit) {
            auto piece = reader.read_piece(buf);
            if (!piece || piece->length == 0) break;
            taken += piece->hole ? 1 : piece->length;
        }
    }
    JobProgress progress;
    (void)list_tar(fuzz::MemoryArchive::hold(fuzz::bytes(data, size)), std::nullopt, progress);
    return 0;
}
