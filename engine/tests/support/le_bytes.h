// Little-endian fields appended to bytes under construction, for the tests that craft archive
// headers by hand.
#pragma once

#include <cstdint>
#include <string>

namespace ravelbox::test {

inline void put_le16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

inline void put_le32(std::string& out, std::uint32_t value) {
    put_le16(out, value & 0xFFFF);
    put_le16(out, value >> 16);
}

inline void put_le64(std::string& out, std::uint64_t value) {
    put_le32(out, static_cast<std::uint32_t>(value));
    put_le32(out, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace ravelbox::test
