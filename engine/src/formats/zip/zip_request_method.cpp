#include "formats/zip/zip_request_method.h"

#include <array>
#include <string>
#include <utility>

#include "common/unicode_space.h"

namespace ravelbox {
namespace {

constexpr std::array<std::pair<std::string_view, std::uint8_t>, 8> kZipMethods = {{
    {"stored", kZipStored},
    {"deflate", kZipDeflate},
    {"deflate64", kZipDeflate64},
    {"bzip2", kZipBzip2},
    {"zstd", kZipZstd},
    {"lzma", kZipLzma},
    {"xz", kZipXz},
    {"ppmd", kZipPpmd},
}};

}  // namespace

std::uint8_t parse_zip_method(std::string_view text) {
    std::string name(trim_unicode_space(text));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& [known, code] : kZipMethods)
        if (name == known) return code;
    return kNoZipMethod;
}

}  // namespace ravelbox
