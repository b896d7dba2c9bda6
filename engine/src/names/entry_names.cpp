// Entry names from bytes to text, and a decoded name as a path.
#include <algorithm>

#include "ravelbox/error.h"
#include "names/name_encoding.h"

namespace ravelbox {

namespace {

bool is_ascii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

EntryName entry_name_from_bytes(std::string bytes) {
    return is_ascii(bytes) ? EntryName::utf8(std::move(bytes)) : EntryName::raw(std::move(bytes));
}

EntryName entry_name_from_bytes(std::string text_prefix, std::string bytes) {
    if (is_ascii(bytes)) return EntryName::utf8(std::move(text_prefix) + bytes);
    if (text_prefix.empty()) return EntryName::raw(std::move(bytes));
    return {EntryName::Kind::Raw, std::move(bytes), std::move(text_prefix)};
}

std::string EntryNameDecoder::decode(const EntryName& name) {
    if (name.kind == EntryName::Kind::Utf8) return name.bytes;
    // In a listing decoded automatically, a name that is valid UTF-8 was written as UTF-8,
    // whatever set the other names needed. A given encoding applies to every raw name.
    std::string text = !given_ && is_valid_utf8(name.bytes) ? name.bytes : decoder_.decode(name.bytes).text;
    return name.text_prefix ? *name.text_prefix + text : text;
}

std::string decode_entry_name(const EntryName& name, const NameEncoding& encoding, bool encoding_given) {
    if (name.kind == EntryName::Kind::Utf8) return name.bytes;
    return EntryNameDecoder(encoding, encoding_given).decode(name);
}

std::string clean_entry_path(std::string decoded, bool backslashes) {
    if (backslashes) std::replace(decoded.begin(), decoded.end(), '\\', '/');
    // Trimmed in place: a listing cleans every name, and most need nothing removed.
    const auto last = decoded.find_last_not_of('/');
    if (last == std::string::npos) return {};
    decoded.resize(last + 1);
    decoded.erase(0, decoded.find_first_not_of('/'));
    return decoded;
}

}  // namespace ravelbox
