// Opening as the application does: detection, then the detected format's listing and the
// decoding of its entry names.
#include "fuzz_input.h"
#include "ravelbox/open.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    const ArchiveSource source = fuzz::MemoryArchive::hold(fuzz::bytes(data, size));
    JobProgress progress;
    ListingOptions options;
    (void)open_archive(source.path, options, progress);
    return 0;
}
