// Opening a 7z archive: the signature header, the next header and its CRC, and an encoded header
// (packed, possibly encrypted) decoded through its own block.
#pragma once

#include "formats/sevenz/sevenz_archive.h"
#include "formats/sevenz/sevenz_coders.h"
#include "common/reader.h"
#include "common/source.h"

namespace ravelbox {

inline constexpr std::size_t kSevenzSignatureHeaderSize = 32;

// Reads the archive that begins at position 0 of `source`. `options` supplies the password for an
// encrypted header and the job's cancel flag.
SevenzResult<SevenzArchive> read_sevenz_archive(ByteSource& source, const SevenzDecodeOptions& options);

}  // namespace ravelbox
