// Every compression method, cipher and filter the engine knows, found by how each container
// names it: a ZIP method number, a 7z coder id, or the compression around a single stream. Each
// row says how to build the method's decoder; encoders join the rows beside them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "codecs/fault_wording.h"
#include "ravelbox/format.h"
#include "common/reader.h"

namespace ravelbox {

enum class Method : std::uint8_t {
    Copy,
    Deflate,
    Deflate64,
    Bzip2,
    Lzma,
    Lzma2,
    Xz,
    LzmaAlone,
    Gzip,
    Zstd,
    Lz4,
    Brotli,
    PpmdH,  // 7z's PPMd
    PpmdI,  // ZIP's PPMd (variant I, revision 1)
    Bcj2,
    BcjX86,
    BcjPowerPc,
    BcjIa64,
    BcjArm,
    BcjArmThumb,
    BcjSparc,
    BcjArm64,
    BcjRiscV,
    Delta,
    SevenzAes,
    WinZipAes,
    ZipCrypto,
};

// What a decoder needs besides its packed bytes.
struct DecoderParams {
    std::span<const std::byte> properties;      // the coder's properties, where the container keeps them apart
    std::uint64_t unpacked_size = UINT64_MAX;   // the output's size, where the container records it
    FaultWording wording;                       // the container's words for damaged or cut-short data
};

// Builds a decoder over `packed`, which it takes over. Fails when the properties are refused or
// the decoder cannot be set up; damaged data fails later reads.
using DecoderFactory = IoResult<std::unique_ptr<Reader>> (*)(std::unique_ptr<Reader> packed, const DecoderParams& params);

struct MethodInfo {
    Method method;
    std::string_view name;                       // as messages name it: "Deflate", "LZMA2"
    std::optional<std::uint16_t> zip_method;     // the ZIP method number
    std::uint64_t sevenz_id = UINT64_MAX;        // the 7z coder id; UINT64_MAX: none
    std::uint64_t sevenz_short_id = UINT64_MAX;  // the short id some writers use for the same coder
    std::optional<StreamCompression> stream;     // the single-stream compression
    // Null where the container runs the method itself: the ciphers need keys, BCJ2 has four
    // inputs, and 7z runs the branch filters, Delta, LZMA and LZMA2 as one liblzma chain.
    DecoderFactory decoder = nullptr;
};

std::span<const MethodInfo> all_methods();
const MethodInfo& method_info(Method method);
const MethodInfo* method_by_zip(std::uint16_t zip_method);
const MethodInfo* method_by_sevenz(std::uint64_t coder_id);
const MethodInfo& method_by_stream(StreamCompression compression);

// The decoder of `method`; InvalidInput "no decoder for <name>" when the row has none.
IoResult<std::unique_ptr<Reader>> open_method_decoder(const MethodInfo& method, std::unique_ptr<Reader> packed,
                                                      const DecoderParams& params = {});

}  // namespace ravelbox
