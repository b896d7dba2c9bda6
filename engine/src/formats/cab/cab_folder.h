// Reading one cabinet folder: its data blocks in order, each checked against its checksum and
// decoded by the folder's method.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codecs/lzx_decoder.h"
#include "formats/cab/cab_archive.h"
#include "formats/cab/cab_mszip.h"

namespace ravelbox {

struct CabFolderReader {
    std::vector<std::byte> input;   // the compressed data of the block just read
    std::vector<std::byte> block;   // its uncompressed bytes
    std::uint64_t position = 0;     // bytes of `block` the caller has taken
    std::uint64_t start = 0;        // the folder offset of block's first byte
    std::uint16_t remaining = 0;    // data blocks not yet read
    std::optional<std::string> failure;  // once set, every later read fails with it
    CabMethod method = CabMethod::Stored;
    std::unique_ptr<MszipDecoder> mszip;
    std::unique_ptr<LzxDecoder> lzx;
    std::unique_ptr<ByteSource> source;
    std::uint8_t data_reserve = 0;
    const JobProgress* progress = nullptr;

    // The folder offset of the next byte the caller would take.
    std::uint64_t offset() const { return start + position; }
    std::span<const std::byte> unread() const { return std::span(block).subspan(static_cast<std::size_t>(position)); }
};

// Opens the folder on a stream of its own. An LZX window outside 2^15 to 2^25 is Io with
// "unsupported LZX window". The folder's method must not be Unsupported.
Result<std::unique_ptr<CabFolderReader>> open_cab_folder(const ArchiveSource& source, const CabFolder& folder,
                                                         std::uint8_t data_reserve, const JobProgress& progress);

enum class CabBlock : std::uint8_t { Data, Finished };

// Data: unread bytes are in the reader's block. Finished: the folder has no more blocks.
IoResult<CabBlock> next_cab_block(CabFolderReader& reader);

// The block checksum: a XOR of the block's little-endian words, seeded with its two sizes.
std::uint32_t cab_block_checksum(std::span<const std::byte> size_fields, std::span<const std::byte> data);

IoResult<void> decode_mszip_block(MszipDecoder& decoder, std::span<const std::byte> data, std::size_t size,
                                  std::vector<std::byte>& block);
IoError decode_lzx_block(const IoError& failure);

void drop_cab_folder(std::unique_ptr<CabFolderReader>& reader);

}  // namespace ravelbox
