// Hand-made LHA headers for the tests: level 0 and level 2, with chosen extension headers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/lha/lha_crc16.h"
#include "common/reader.h"
#include "support/le_bytes.h"

namespace ravelbox::test {


inline std::uint16_t crc16_of(std::string_view data) {
    LhaCrc16 crc;
    crc.update(as_bytes(data));
    return crc.value();
}

struct LhaExt {
    std::uint8_t type;
    std::string data;
};

// A level 2 entry: header with its CRC extension first, then `exts`, then the stored data
// `packed`, which decodes to `original` bytes whose CRC-16 is `crc`.
inline std::string lha_level2(const std::string& method, const std::string& packed, std::uint32_t original,
                              std::uint16_t crc, std::vector<LhaExt> exts, std::uint32_t time = 1600000000) {
    exts.insert(exts.begin(), LhaExt{0x00, std::string(2, '\0')});
    std::size_t total = 26;
    for (const auto& x : exts) total += 3 + x.data.size();
    std::string h;
    put_le16(h, static_cast<std::uint32_t>(total));
    h += method;
    put_le32(h, static_cast<std::uint32_t>(packed.size()));
    put_le32(h, original);
    put_le32(h, time);
    h += '\x20';
    h += '\x02';
    put_le16(h, crc);
    h += 'U';
    put_le16(h, static_cast<std::uint32_t>(3 + exts[0].data.size()));
    for (std::size_t i = 0; i < exts.size(); ++i) {
        h += static_cast<char>(exts[i].type);
        h += exts[i].data;
        put_le16(h, i + 1 < exts.size() ? static_cast<std::uint32_t>(3 + exts[i + 1].data.size()) : 0);
    }
    const std::uint16_t header_crc = crc16_of(h);
    h[27] = static_cast<char>(header_crc & 0xFF);
    h[28] = static_cast<char>(header_crc >> 8);
    return h + packed;
}

// A level 0 entry with an MS-DOS time and a name, without extension.
inline std::string lha_level0(const std::string& name, const std::string& data, std::uint32_t dos_time) {
    std::string body = "-lh0-";
    put_le32(body, static_cast<std::uint32_t>(data.size()));
    put_le32(body, static_cast<std::uint32_t>(data.size()));
    put_le32(body, dos_time);
    body += '\x20';
    body += '\x00';
    body += static_cast<char>(name.size());
    body += name;
    put_le16(body, crc16_of(data));
    unsigned sum = 0;
    for (const char c : body) sum += static_cast<unsigned char>(c);
    return std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum & 0xFF) + body + data;
}

// The UTF-16LE bytes of the Unicode name extensions, "/" written as their separator 0xFFFF.
inline std::string lha_utf16(std::u16string_view text) {
    std::string out;
    for (const char16_t unit : text) {
        const auto u = static_cast<std::uint32_t>(unit == u'/' ? 0xFFFF : unit);
        put_le16(out, u);
    }
    return out;
}

// A level 1 entry of stored data: the name in the base header, then `exts`, which the base
// header's size field counts with the data.
inline std::string lha_level1(const std::string& name, const std::string& data, std::vector<LhaExt> exts,
                              std::uint32_t dos_stamp = 0x50210000) {
    std::size_t ext_total = 0;
    for (const auto& x : exts) ext_total += 3 + x.data.size();
    std::string body = "-lh0-";
    put_le32(body, static_cast<std::uint32_t>(data.size() + ext_total));
    put_le32(body, static_cast<std::uint32_t>(data.size()));
    put_le32(body, dos_stamp);
    body += '\x20';
    body += '\x01';
    body += static_cast<char>(name.size());
    body += name;
    put_le16(body, crc16_of(data));
    body += 'M';
    put_le16(body, exts.empty() ? 0 : static_cast<std::uint32_t>(3 + exts[0].data.size()));
    unsigned sum = 0;
    for (const char c : body) sum += static_cast<unsigned char>(c);
    std::string out = std::string(1, static_cast<char>(body.size())) + static_cast<char>(sum & 0xFF) + body;
    for (std::size_t i = 0; i < exts.size(); ++i) {
        out += static_cast<char>(exts[i].type);
        out += exts[i].data;
        put_le16(out, i + 1 < exts.size() ? static_cast<std::uint32_t>(3 + exts[i + 1].data.size()) : 0);
    }
    return out + data;
}

inline std::uint32_t dos_time(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<std::uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 | minute << 5 |
                                      second / 2);
}

}  // namespace ravelbox::test
