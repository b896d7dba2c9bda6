// The cpio reader (newc, crc, odc, binary): the listing, then every record's data read.
#include "formats/cpio/cpio_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    const ArchiveSource source = fuzz::MemoryArchive::hold(fuzz::bytes(data, size));
    JobProgress progress;
    (void)list_cpio(source, std::nullopt, progress);
    auto stream = open_cpio(source, std::nullopt, progress, false);
    if (!stream) return 0;
    for (;;) {
        auto header = next_cpio_entry(*stream);
        if (!header || !*header) return 0;
        ExactReader entry = cpio_data_reader(*stream, **header);
        fuzz::drain(entry);
        if (!skip_cpio_data(*stream, entry.remaining()) || !skip_cpio_padding(*stream, **header)) return 0;
    }
}
