// The disc image reader: descriptors, the mode choice, the walk with its extensions, then the data
// of the first files read through their extents, decoded where a zisofs entry marks them.
#include "formats/iso/iso_extract.h"
#include "formats/iso/iso_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    auto source = fuzz::memory_source(fuzz::bytes(data, size));
    JobProgress progress;
    auto image = read_iso(*source, progress);
    if (!image) return 0;
    std::size_t files = 0;
    for (std::size_t i = 0; i < image->entries.size() && files < 32; ++i) {
        if (image->entries[i].kind != EntryKind::File) continue;
        ++files;
        auto reader = open_iso_file(*source, image->extents[i], image->zisofs[i]);
        fuzz::drain(*reader);
    }
    return 0;
}
