// The cabinet reader: the listing, then every folder opened and read block by block.
#include "formats/cab/cab_archive.h"
#include "formats/cab/cab_folder.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    const ArchiveSource source = fuzz::MemoryArchive::hold(fuzz::bytes(data, size));
    JobProgress progress;
    (void)list_cab(source, progress);
    auto stream = fuzz::memory_source(fuzz::bytes(data, size));
    auto archive = read_cab(*stream, progress);
    if (!archive) return 0;
    std::uint64_t budget = fuzz::kDrainLimit;
    for (const CabFolder& folder : archive->folders) {
        if (folder.method == CabMethod::Unsupported) continue;
        auto reader = open_cab_folder(source, folder, archive->data_reserve, progress);
        if (!reader) continue;
        while (budget > 0) {
            auto block = next_cab_block(**reader);
            if (!block || *block == CabBlock::Finished) break;
            const std::uint64_t taken = (*reader)->unread().size();
            (*reader)->position += taken;
            budget -= std::min(budget, taken);
        }
    }
    return 0;
}
