// Files a disc image stores compressed. A Rock Ridge "ZF" entry marks a file whose data is a
// zisofs stream: a header, a table of block pointers, then each block compressed on its own; the
// entry gives the file's real size. zisofs2 is the same layout with a longer header, 64-bit
// pointers and sizes, larger blocks and a choice of compressor; its files are marked by a "ZF"
// entry of version 2 or, for readers that only know the first version, by a "Z2" entry.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/reader.h"

namespace ravelbox {

// What the "ZF" or "Z2" entry says of the file's stream.
struct ZisofsField {
    std::uint8_t version = 1;         // 1: zisofs; 2: zisofs2
    std::array<char, 2> algorithm{};  // "pz" in zisofs; "PZ" (zlib), "XZ", ... in zisofs2
    std::uint8_t header_words = 0;    // the stream header's size in 4-byte words
    std::uint8_t block_log2 = 0;      // log2 of the decoded block size
    std::uint64_t size = 0;           // the decoded size (in zisofs, its little-endian copy)
    bool sizes_agree = true;          // zisofs: the big-endian copy of the size says the same

    // Whether this reader decodes the algorithm: zlib blocks in both versions, xz in zisofs2.
    bool supported() const;
};

// The field of one "ZF" or "Z2" system use entry (signature, length and version included); none
// when the entry is too short to hold it. A "ZF" entry of version 2, and every "Z2" entry, is
// zisofs2.
std::optional<ZisofsField> parse_zisofs_field(std::span<const std::byte> entry);

// Reads the decoded bytes of the stream in `stored`, the file's bytes as the image holds them.
// Every pointer is checked against the stored length and against the one before it, every block
// must decode to exactly its share of the size (and, for zlib, match its checksum); a stream that
// breaks a rule fails the read with InvalidData naming zisofs or zisofs2, never a shorter or
// different file. Memory: one decoded block (at most 1 MiB), its decoder and a window of the
// pointer table, whatever the file's size.
std::unique_ptr<Reader> open_zisofs_reader(std::unique_ptr<ByteSource> stored, const ZisofsField& field);

}  // namespace ravelbox
