// The decoders of RAR's compression versions behind one interface. Each keeps its window, tables
// and filters from one file to the next, so a solid archive is decoded by handing it its files in
// order; a file that is not solid starts from a fresh state. The packed bytes arrive already
// decrypted and joined across volumes.
//
// Failures: InvalidData for damaged data, UnexpectedEof for data that ends before the file does,
// InvalidInput with a text naming the feature for data that is sound but that we do not decode
// (a RAR VM filter of unknown code), and the input's own failure (a cancel) as it came.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "common/reader.h"

namespace ravelbox::rar {

// The compression versions, as a header's unpack version names them.
enum class UnpackVersion : std::uint8_t {
    V15,  // 15
    V20,  // 20 and 26
    V29,  // 29 and 36
    V50,  // 50
    V70,  // 70: the 5.0 format with the larger distance alphabet
};

// The version of a header's unpack version number; none for numbers no writer uses.
std::optional<UnpackVersion> unpack_version(unsigned header_version);

class Unpacker {
public:
    virtual ~Unpacker() = default;

    // Starts the next file. `packed` gives this file's packed bytes and nothing more, and stays
    // valid until the file ends; `unpacked_size` is the size its header states. A `solid` file
    // goes on from the window, tables and filters the file before it left.
    virtual IoResult<void> begin_file(Reader& packed, std::uint64_t unpacked_size, bool solid) = 0;

    // The next decoded bytes of the current file; 0 once all of its bytes were given.
    virtual IoResult<std::size_t> read(std::span<std::byte> out) = 0;
};

// An unpacker whose window holds at least `window` bytes: the header's dictionary for a solid
// archive, and for a file that is not solid any size that holds the whole file. The caller has
// checked `window` against the memory rule; this fails (Other, "out of memory") only when the
// memory cannot be had. Stored files need no unpacker: their bytes are the packed bytes.
IoResult<std::unique_ptr<Unpacker>> make_unpacker(UnpackVersion version, std::uint64_t window);

}  // namespace ravelbox::rar
