// The input layout the RAR decoder targets share after their options byte: files, each a
// little-endian 32-bit packed length, a 32-bit unpacked size, a byte whose bit 0 says the file is
// solid, and its packed bytes; each is decoded to its end or until the drain limit.
#pragma once

#include <algorithm>
#include <span>
#include <vector>

#include "codecs/rar/rar_unpack.h"
#include "common/bytes.h"
#include "common/span_reader.h"
#include "fuzz_input.h"

namespace ravelbox::fuzz {

inline void unpack_files(rar::Unpacker& unpacker, std::span<const std::byte> files) {
    ByteCursor cursor(files);
    std::vector<std::byte> out(64 * 1024 + 7);
    std::uint64_t produced = 0;
    while (produced < kDrainLimit) {
        const auto packed_size = cursor.u32le();
        const auto unpacked_size = cursor.u32le();
        const auto flags = cursor.u8();
        if (!packed_size || !unpacked_size || !flags) break;
        const auto packed = cursor.take(std::min<std::size_t>(*packed_size, cursor.remaining()));
        SpanReader reader(*packed);
        if (!unpacker.begin_file(reader, *unpacked_size, (*flags & 1) != 0)) break;
        for (;;) {
            auto got = unpacker.read(out);
            if (!got || *got == 0) break;
            produced += *got;
            if (produced >= kDrainLimit) break;
        }
    }
}

}  // namespace ravelbox::fuzz
