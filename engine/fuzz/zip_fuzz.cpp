// The ZIP reader: the central directory, then every entry opened (with a password, for the
// encrypted ones) and read through its method.
#include "formats/zip/zip_listing.h"
#include "formats/zip/zip_reader.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    auto reader = ZipReader::open(fuzz::memory_source(fuzz::bytes(data, size)));
    if (!reader) {
        (void)zip_error(reader.error());
        return 0;
    }
    // A crafted directory can name thousands of entries; the first ones reach every path.
    for (std::size_t i = 0; i < reader->size() && i < 64; ++i) {
        (void)zip_raw_entry(reader->entries()[i]);
        auto entry = reader->open_entry(i, Password("pw"));
        if (entry) fuzz::drain(**entry);
    }
    return 0;
}
