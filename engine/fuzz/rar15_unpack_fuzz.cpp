// The RAR 1.5 decoder file by file. Input: one byte of options (bits 1-2: a window of
// 256 KiB << n), then files, each a little-endian 32-bit packed length, a 32-bit
// unpacked size, a byte whose bit 0 says the file is solid, and its packed bytes.
#include "codecs/rar/rar15_unpack.h"
#include "rar_files_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ravelbox;
    if (size < 1) return 0;
    const std::span<const std::byte> in(reinterpret_cast<const std::byte*>(data), size);
    const auto options = std::to_integer<unsigned>(in[0]);
    auto made = rar::make_rar15_unpacker(std::uint64_t{256 * 1024} << ((options >> 1) & 3));
    if (!made) return 0;
    fuzz::unpack_files(**made, in.subspan(1));
    return 0;
}
