// The LHA reader: headers of every level, the listing, and each entry decoded and checked.
#include "formats/lha/lha_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    const ArchiveSource source = fuzz::MemoryArchive::hold(fuzz::bytes(data, size));
    JobProgress progress;
    (void)list_lha(source, progress);
    auto reader = open_lha(source, progress);
    if (!reader) return 0;
    for (int entries = 0; entries < 256; ++entries) {
        if (reader->has_decoder()) {
            auto entry = reader->open_data();
            if (entry) fuzz::drain(**entry);
        }
        auto more = reader->next_header();
        if (!more || !*more) return 0;
    }
    return 0;
}
