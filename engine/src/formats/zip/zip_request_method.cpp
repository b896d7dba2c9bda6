/*
 * Turns the method name of a compress request into a code of its own, and that code into the ZIP
 * method number and encoder level to write with. One table of names and codes drives the lookups;
 * the numbers and levels come from the shared method table, so they are kept in one place.
 */
#include "formats/zip/zip_request_method.h"

#include <array>
#include <string>

#include "codecs/method_table.h"
#include "common/unicode_space.h"

namespace ravelbox {
namespace {

// Each code a request may name, the name it is given by, the method-table row that codes it, and
// whether ZIP entries are written with it (the others are read only).
struct RequestMethod {
    std::string_view name;
    std::uint8_t code;
    Method method;
    bool written;
};

constexpr std::array<RequestMethod, 8> kZipMethods = {{
    {"stored", kZipStored, Method::Copy, true},
    {"deflate", kZipDeflate, Method::Deflate, true},
    {"deflate64", kZipDeflate64, Method::Deflate64, false},
    {"bzip2", kZipBzip2, Method::Bzip2, true},
    {"zstd", kZipZstd, Method::Zstd, true},
    {"lzma", kZipLzma, Method::Lzma, false},
    {"xz", kZipXz, Method::Xz, true},
    {"ppmd", kZipPpmd, Method::PpmdI, true},
}};

const RequestMethod* by_code(std::uint8_t code) {
    for (const auto& known : kZipMethods)
        if (known.code == code) return &known;
    return nullptr;
}

}  // namespace

std::uint8_t parse_zip_method(std::string_view text) {
    std::string name(trim_unicode_space(text));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const auto& known : kZipMethods)
        if (name == known.name) return known.code;
    return kNoZipMethod;
}

// "lzma" parses to 6 yet gives no number here, because its row is read only; the writer turns that
// into a failure before it records the entry.
std::optional<std::uint16_t> zip_method_number(std::uint8_t code) {
    const RequestMethod* known = by_code(code);
    if (known == nullptr || !known->written) return std::nullopt;
    return method_info(known->method).zip_method;
}

// None also for read-only and unknown codes, so the result alone does not tell stored from a code
// that cannot be written.
std::optional<std::int64_t> zip_method_level(std::uint8_t code, CompressLevel level) {
    const RequestMethod* known = by_code(code);
    if (known == nullptr || !known->written || known->method == Method::Copy) return std::nullopt;
    return method_info(known->method).levels.at(level);
}

}  // namespace ravelbox
