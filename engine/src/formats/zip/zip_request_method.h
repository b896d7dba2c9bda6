// The ZIP compression methods a compress request may name, by the codes the request is parsed
// into (not the method numbers written into the archive).
#pragma once

#include <cstdint>
#include <string_view>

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

}  // namespace ravelbox
