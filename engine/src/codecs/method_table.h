// Every compression method, cipher and filter the engine knows, found by how each container
// names it: a ZIP method number, a 7z coder id, or the compression around a single stream. Each
// row says how to build the method's decoder and, for a method the engine writes, its encoder and
// what each CompressLevel means for it.
#pragma once

#include <lzma.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "codecs/fault_wording.h"
#include "codecs/stream_encoder.h"
#include "ravelbox/compress.h"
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

// The ZIP method numbers: the rows below and every ZIP reader and writer take them from here.
namespace zip_method {
inline constexpr std::uint16_t kStored = 0;
inline constexpr std::uint16_t kDeflate = 8;
inline constexpr std::uint16_t kDeflate64 = 9;
inline constexpr std::uint16_t kBzip2 = 12;
inline constexpr std::uint16_t kLzma = 14;
inline constexpr std::uint16_t kZstd = 93;
inline constexpr std::uint16_t kXz = 95;
inline constexpr std::uint16_t kPpmd = 98;
inline constexpr std::uint16_t kAes = 99;  // a placeholder: the real method is in the 0x9901 field
}  // namespace zip_method

// What a decoder needs besides its packed bytes.
struct DecoderParams {
    std::span<const std::byte> properties;      // the coder's properties, where the container keeps them apart
    std::uint64_t unpacked_size = UINT64_MAX;   // the output's size, where the container records it
    FaultWording wording;                       // the container's words for damaged or cut-short data
};

// Builds a decoder over `packed`, which it takes over. Fails when the properties are refused or
// the decoder cannot be set up; damaged data fails later reads.
using DecoderFactory = IoResult<std::unique_ptr<Reader>> (*)(std::unique_ptr<Reader> packed, const DecoderParams& params);

// What a writing method's own level numbers are: the one for each CompressLevel (store, fast,
// normal, best; store is fast's, a stream having no stored form), the range a caller's number is
// held to, and the number taken when a caller names none.
struct MethodLevels {
    std::array<std::int16_t, 4> by_level{};
    std::int16_t lowest = 0;
    std::int16_t highest = 0;
    std::int16_t fallback = 0;

    constexpr std::int64_t at(CompressLevel level) const {
        const auto i = static_cast<std::size_t>(level);
        return by_level[i < by_level.size() ? i : by_level.size() - 1];
    }
    constexpr std::int64_t held(std::optional<std::int64_t> level) const {
        const std::int64_t n = level.value_or(fallback);
        return n < lowest ? lowest : n > highest ? highest : n;
    }
};

// What an encoder needs besides its output.
struct EncoderParams {
    std::optional<std::int64_t> level;     // on the method's own scale; none: the row's fallback
    std::uint64_t expected_size = 0;       // the input's size as measured beforehand (0: unknown)
    std::optional<unsigned> threads;       // a fixed thread count; none: chosen from expected_size
    std::optional<std::string> file_name;  // for a gzip header only
};

// Builds an encoder writing into `out`. Fails when the coder cannot be set up.
using EncoderFactory = Result<std::unique_ptr<StreamEncoder>> (*)(Writer& out, const EncoderParams& params);

// What 7z's raw coders need: the LZMA or LZMA2 coder's options (its dictionary is the stream's)
// and, for LZMA2, the chunk each worker takes and the threads to use (two or more: chunks on
// threads, lzma2_mt_encoder.h).
struct SevenzCoderParams {
    lzma_options_lzma options{};
    std::size_t chunk_size = 0;
    unsigned threads = 1;
};

// Builds 7z's raw coder writing into `out`. Fails when the coder cannot be set up.
using SevenzEncoderFactory = IoResult<std::unique_ptr<StreamEncoder>> (*)(Writer& out, const SevenzCoderParams& params);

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
    // Null where the engine does not write the method on its own (7z writes LZMA and LZMA2 raw,
    // through sevenz_encoder).
    EncoderFactory encoder = nullptr;
    MethodLevels levels{};
    // 7z's raw coder, where the 7z writer writes the method with options of its own.
    SevenzEncoderFactory sevenz_encoder = nullptr;
};

std::span<const MethodInfo> all_methods();
const MethodInfo& method_info(Method method);
const MethodInfo* method_by_zip(std::uint16_t zip_method);
const MethodInfo* method_by_sevenz(std::uint64_t coder_id);
const MethodInfo& method_by_stream(StreamCompression compression);

// The decoder of `method`; InvalidInput "no decoder for <name>" when the row has none.
IoResult<std::unique_ptr<Reader>> open_method_decoder(const MethodInfo& method, std::unique_ptr<Reader> packed,
                                                      const DecoderParams& params = {});

// The encoder of `method`; Unsupported "no encoder for <name>" when the row has none.
Result<std::unique_ptr<StreamEncoder>> open_method_encoder(const MethodInfo& method, Writer& out,
                                                           const EncoderParams& params = {});

// 7z's raw coder of `method`; InvalidInput "no encoder for <name>" when the row has none.
IoResult<std::unique_ptr<StreamEncoder>> open_sevenz_encoder(const MethodInfo& method, Writer& out,
                                                             const SevenzCoderParams& params);

}  // namespace ravelbox
