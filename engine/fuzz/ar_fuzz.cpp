// The ar reader (GNU and BSD long names): the members, then each member's data.
#include "formats/ar/ar_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    auto source = fuzz::memory_source(fuzz::bytes(data, size));
    JobProgress progress;
    auto archive = read_ar(*source, progress);
    if (!archive) return 0;
    for (const ArMember& member : archive->members) {
        auto entry = open_ar_member(*source, member);
        if (entry) fuzz::drain(**entry);
    }
    return 0;
}
