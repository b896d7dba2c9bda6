// The packed data of each file of an unencrypted RAR archive, read with our header reader, so
// the decoders can be tested on archives made elsewhere without the rest of the RAR layer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <vector>

#include "formats/rar/rar_headers.h"

namespace ravelbox::test {

struct RarPackedFile {
    rar::RarFileHeader header;       // the first part's header, with the last part's checksum
    std::vector<std::byte> packed;   // every part's packed bytes, joined
};

// Every file and folder entry of the volumes given in order; a file split across volumes comes
// out once, its parts joined. Fails the current test on a header the reader refuses.
std::vector<RarPackedFile> rar_packed_files(std::span<const std::filesystem::path> volumes);

}  // namespace ravelbox::test
