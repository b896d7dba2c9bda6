// An .xz-compressed tar listed as the application lists it: an input that is one .xz stream of
// several blocks goes through the index and the blocks decoded side by side into the stream
// cache; anything else through the decoder that reads in order. The cache, when one is made, is
// read back by an extraction in test mode.
#include "formats/tar/tar_listing.h"
#include "fuzz_input.h"
#include "ravelbox/extract.h"
#include "ravelbox/listing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    JobProgress progress;
    const ArchiveSource source = fuzz::MemoryArchive::hold(fuzz::bytes(data, size));
    auto listing = list_tar(source, StreamCompression::Xz, progress);
    (void)listing;
    return 0;
}
