// The ZIP compression methods a compress request may name, by the codes the request is parsed
// into (not the method numbers written into the archive).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "ravelbox/compress.h"

namespace ravelbox {

// The ZIP method codes a request may name; kNoZipMethod for anything else.
inline constexpr std::uint8_t kZipStored = 0;
inline constexpr std::uint8_t kZipDeflate = 1;
inline constexpr std::uint8_t kZipDeflate64 = 2;
inline constexpr std::uint8_t kZipBzip2 = 3;
inline constexpr std::uint8_t kZipZstd = 5;
inline constexpr std::uint8_t kZipLzma = 6;
inline constexpr std::uint8_t kZipXz = 10;
inline constexpr std::uint8_t kZipPpmd = 11;
inline constexpr std::uint8_t kNoZipMethod = 255;

// Trimmed of Unicode white space, lower-cased in ASCII, looked up; empty or unknown: kNoZipMethod.
std::uint8_t parse_zip_method(std::string_view text);

// The ZIP method number a request's method code is written as, from the method table; none for
// codes that are only read (deflate64, lzma) and for unknown codes.
std::optional<std::uint16_t> zip_method_number(std::uint8_t code);

// The level a method code's encoder takes at `level`, on the method's own scale; none for stored.
std::optional<std::int64_t> zip_method_level(std::uint8_t code, CompressLevel level);

}  // namespace ravelbox
