// Files a disc image stores compressed: a Rock Ridge "ZF" entry marks a file whose data is a
// zisofs stream (a header, a table of block pointers, then each block deflated on its own), and
// gives the file's real size.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/reader.h"

namespace ravelbox {

// What the "ZF" entry says of the file's stream.
struct ZisofsField {
    std::array<char, 2> algorithm{};  // "pz": zlib-wrapped deflate blocks
    std::uint8_t header_words = 0;    // the stream header's size in 4-byte words
    std::uint8_t block_log2 = 0;      // log2 of the decoded block size
    std::uint32_t size = 0;           // the decoded size (its little-endian copy)
    bool sizes_agree = true;          // the big-endian copy of the size says the same

    bool supported() const { return algorithm[0] == 'p' && algorithm[1] == 'z'; }
};

// The field of one "ZF" system use entry (signature, length and version included); none when the
// entry is too short to hold it.
std::optional<ZisofsField> parse_zisofs_field(std::span<const std::byte> entry);

// Reads the decoded bytes of the zisofs stream in `stored`, whose length is `stored_size`. Every
// pointer and length is checked against that length, every block must inflate to exactly its
// share of the size and match its checksum; a stream that breaks a rule fails the read with
// InvalidData naming zisofs, never a shorter or different file. Memory: one decoded block, its
// decoder and the pointer table (which must fit inside the stored bytes).
std::unique_ptr<Reader> open_zisofs_reader(std::unique_ptr<Reader> stored, std::uint64_t stored_size,
                                           const ZisofsField& field);

}  // namespace ravelbox
