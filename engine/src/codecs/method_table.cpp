#include "codecs/method_table.h"

#include <array>
#include <string>

#include "common/bytes.h"
#include "codecs/bzip2.h"
#include "codecs/deflate64_decoder.h"
#include "codecs/inflate.h"
#include "codecs/lzma.h"
#include "codecs/method_encoders.h"
#include "codecs/ppmd7_decoder.h"
#include "codecs/ppmd8_decoder.h"
#include "codecs/brotli_decoder.h"
#include "codecs/gzip_decoder.h"
#include "codecs/lz4_decoder.h"
#include "codecs/zstd_decoder.h"

namespace ravelbox {
namespace {

using Packed = std::unique_ptr<Reader>;
using Made = IoResult<std::unique_ptr<Reader>>;

Made copy(Packed packed, const DecoderParams&) { return packed; }
Made inflate(Packed packed, const DecoderParams& p) { return make_inflate_reader(std::move(packed), p.wording); }
Made deflate64(Packed packed, const DecoderParams&) {
    return make_deflate64_decoder(std::move(packed), DeflateVariant::Deflate64);
}
Made bzip2(Packed packed, const DecoderParams& p) { return open_bzip2_decoder(std::move(packed), p.wording); }
// The properties lead the data, as ZIP stores LZMA; 7z keeps them apart and runs LZMA in its
// liblzma chain with the filters in front of it.
Made headed_lzma(Packed packed, const DecoderParams& p) {
    return make_headed_lzma_reader(std::move(packed), p.unpacked_size);
}
Made xz(Packed packed, const DecoderParams&) {
    return open_lzma_decoder(LzmaContainer::Xz, std::move(packed), lzma_memory_limit());
}
Made lzma_alone(Packed packed, const DecoderParams&) {
    return open_lzma_decoder(LzmaContainer::Alone, std::move(packed), lzma_memory_limit());
}
Made gzip(Packed packed, const DecoderParams&) { return open_gzip_decoder(std::move(packed)); }
Made zstd(Packed packed, const DecoderParams&) { return open_zstd_decoder(std::move(packed)); }
Made lz4(Packed packed, const DecoderParams&) { return open_lz4_decoder(std::move(packed)); }
Made brotli(Packed packed, const DecoderParams&) { return open_brotli_decoder(std::move(packed)); }
// Properties: the model order, then its memory size (32-bit little-endian).
Made ppmd_h(Packed packed, const DecoderParams& p) {
    if (p.properties.size() != 5) return tl::unexpected(IoError::invalid_data("bad PPMd properties"));
    return make_ppmd7_decoder(std::move(packed), std::to_integer<std::uint32_t>(p.properties[0]),
                              load_le32(p.properties.data() + 1), p.unpacked_size);
}
Made ppmd_i(Packed packed, const DecoderParams& p) { return make_ppmd8_zip_decoder(std::move(packed), p.unpacked_size); }

constexpr std::uint64_t kNone = UINT64_MAX;
using SC = StreamCompression;
namespace enc = method_encoders;

// Levels: {store, fast, normal, best}, lowest, highest, taken when none is named.
constexpr MethodLevels kDeflateLevels{{2, 2, 6, 9}, 1, 9, 6};
constexpr MethodLevels kBzip2Levels{{5, 5, 9, 9}, 1, 9, 9};
constexpr MethodLevels kXzLevels{{3, 3, 6, 9}, 0, 9, 6};
constexpr MethodLevels kZstdLevels{{1, 1, 6, 19}, 1, 22, 3};
constexpr MethodLevels kBrotliLevels{{3, 3, 6, 11}, 0, 11, 6};
// ZIP's PPMd takes the xz scale (ppmd8_zip_stream.h).
constexpr MethodLevels kPpmdZipLevels = kXzLevels;

// One row per method; the order follows the enum, so a row is found by its method directly.
constexpr std::array<MethodInfo, 27> kMethods{{
    {Method::Copy, "Copy", zip_method::kStored, 0x00, kNone, std::nullopt, copy, enc::copy, {}},
    {Method::Deflate, "Deflate", zip_method::kDeflate, 0x040108, kNone, std::nullopt, inflate, enc::deflate,
     kDeflateLevels},
    {Method::Deflate64, "Deflate64", zip_method::kDeflate64, 0x040109, kNone, std::nullopt, deflate64, nullptr, {}},
    {Method::Bzip2, "BZip2", zip_method::kBzip2, 0x040202, kNone, SC::Bzip2, bzip2, enc::bzip2, kBzip2Levels},
    {Method::Lzma, "LZMA", zip_method::kLzma, 0x030101, kNone, std::nullopt, headed_lzma, nullptr, {},
     enc::sevenz_lzma},
    {Method::Lzma2, "LZMA2", std::nullopt, 0x21, kNone, std::nullopt, nullptr, nullptr, {}, enc::sevenz_lzma2},
    {Method::Xz, "xz", zip_method::kXz, kNone, kNone, SC::Xz, xz, enc::xz, kXzLevels},
    {Method::LzmaAlone, "lzma", std::nullopt, kNone, kNone, SC::Lzma, lzma_alone, nullptr, {}},
    {Method::Gzip, "gzip", std::nullopt, kNone, kNone, SC::Gzip, gzip, enc::gzip, kDeflateLevels},
    {Method::Zstd, "zstd", zip_method::kZstd, kNone, kNone, SC::Zstd, zstd, enc::zstd, kZstdLevels},
    {Method::Lz4, "lz4", std::nullopt, kNone, kNone, SC::Lz4, lz4, enc::lz4, {}},
    {Method::Brotli, "brotli", std::nullopt, kNone, kNone, SC::Brotli, brotli, enc::brotli, kBrotliLevels},
    {Method::PpmdH, "PPMD", std::nullopt, 0x030401, kNone, std::nullopt, ppmd_h, nullptr, {}},
    {Method::PpmdI, "PPMd", zip_method::kPpmd, kNone, kNone, std::nullopt, ppmd_i, enc::ppmd_i, kPpmdZipLevels},
    {Method::Bcj2, "BCJ2", std::nullopt, 0x0303011B, kNone, std::nullopt, nullptr, nullptr, {}},
    {Method::BcjX86, "BCJ", std::nullopt, 0x03030103, 0x04, std::nullopt, nullptr, nullptr, {}},
    {Method::BcjPowerPc, "PPC", std::nullopt, 0x03030205, 0x05, std::nullopt, nullptr, nullptr, {}},
    {Method::BcjIa64, "IA64", std::nullopt, 0x03030401, 0x06, std::nullopt, nullptr, nullptr, {}},
    {Method::BcjArm, "ARM", std::nullopt, 0x03030501, 0x07, std::nullopt, nullptr, nullptr, {}},
    {Method::BcjArmThumb, "ARMT", std::nullopt, 0x03030701, 0x08, std::nullopt, nullptr, nullptr, {}},
    {Method::BcjSparc, "SPARC", std::nullopt, 0x03030805, 0x09, std::nullopt, nullptr, nullptr, {}},
    {Method::BcjArm64, "ARM64", std::nullopt, 0x0A, kNone, std::nullopt, nullptr, nullptr, {}},
    {Method::BcjRiscV, "RISCV", std::nullopt, 0x0B, kNone, std::nullopt, nullptr, nullptr, {}},
    {Method::Delta, "Delta", std::nullopt, 0x03, kNone, std::nullopt, nullptr, nullptr, {}},
    {Method::SevenzAes, "7zAES", std::nullopt, 0x06F10701, kNone, std::nullopt, nullptr, nullptr, {}},
    // ZIP's method 99 only says the data is encrypted: the real method is in the AES extra field.
    {Method::WinZipAes, "AES", zip_method::kAes, kNone, kNone, std::nullopt, nullptr, nullptr, {}},
    {Method::ZipCrypto, "ZipCrypto", std::nullopt, kNone, kNone, std::nullopt, nullptr, nullptr, {}},
}};

constexpr bool rows_follow_the_enum() {
    for (std::size_t i = 0; i < kMethods.size(); ++i)
        if (static_cast<std::size_t>(kMethods[i].method) != i) return false;
    return true;
}
static_assert(rows_follow_the_enum(), "method rows must follow the Method enum");

}  // namespace

std::span<const MethodInfo> all_methods() { return kMethods; }

const MethodInfo& method_info(Method method) { return kMethods[static_cast<std::size_t>(method)]; }

const MethodInfo* method_by_zip(std::uint16_t zip_method) {
    for (const auto& row : kMethods)
        if (row.zip_method == zip_method) return &row;
    return nullptr;
}

const MethodInfo* method_by_sevenz(std::uint64_t coder_id) {
    if (coder_id == kNone) return nullptr;
    for (const auto& row : kMethods)
        if (row.sevenz_id == coder_id || row.sevenz_short_id == coder_id) return &row;
    return nullptr;
}

const MethodInfo& method_by_stream(StreamCompression compression) {
    for (const auto& row : kMethods)
        if (row.stream == compression) return row;
    // Every compression has its row (the table test checks it); gzip stands in for the impossible.
    return method_info(Method::Gzip);
}

IoResult<std::unique_ptr<Reader>> open_method_decoder(const MethodInfo& method, std::unique_ptr<Reader> packed,
                                                      const DecoderParams& params) {
    if (method.decoder == nullptr)
        return tl::unexpected(IoError::message(IoKind::InvalidInput, "no decoder for " + std::string(method.name)));
    return method.decoder(std::move(packed), params);
}

Result<std::unique_ptr<StreamEncoder>> open_method_encoder(const MethodInfo& method, Writer& out,
                                                           const EncoderParams& params) {
    if (method.encoder == nullptr)
        return tl::unexpected(EngineError::unsupported("no encoder for " + std::string(method.name)));
    return method.encoder(out, params);
}

IoResult<std::unique_ptr<StreamEncoder>> open_sevenz_encoder(const MethodInfo& method, Writer& out,
                                                             const SevenzCoderParams& params) {
    if (method.sevenz_encoder == nullptr)
        return tl::unexpected(IoError::message(IoKind::InvalidInput, "no encoder for " + std::string(method.name)));
    return method.sevenz_encoder(out, params);
}

}  // namespace ravelbox
