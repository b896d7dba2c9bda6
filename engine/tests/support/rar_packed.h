// The packed data of each file of an unencrypted RAR archive, read with our header reader, so
// the decoders can be tested on archives made elsewhere without the rest of the RAR layer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/rar/rar_unpack.h"
#include "formats/rar/rar_headers.h"

namespace ravelbox::test {

struct RarPackedFile {
    rar::RarFileHeader header;       // the first part's header, with the last part's checksum
    std::vector<std::byte> packed;   // every part's packed bytes, joined
};

// Every file and folder entry of the volumes given in order; a file split across volumes comes
// out once, its parts joined. Fails the current test on a header the reader refuses.
std::vector<RarPackedFile> rar_packed_files(std::span<const std::filesystem::path> volumes);

// What a decoder gave for one file: its bytes, and the failure that ended it, if any.
struct Decoded {
    std::string data;
    std::optional<IoError> error;
};

// Decodes one file through `unpacker`, its packed bytes arriving in short reads, in reads of
// `chunk` bytes, up to `cap` bytes.
Decoded decode_file(rar::Unpacker& unpacker, std::string_view packed, std::uint64_t size, bool solid,
                    std::size_t chunk = 64 * 1024, std::uint64_t cap = UINT64_MAX);

}  // namespace ravelbox::test
